/*
 * Uploads quarantined archives to a local HTTPS test server and checks each side of the exchange:
 * the answer of the call, the activity the add-on reports, the requests and files the server
 * received, and the upload cache. An upload goes on after upload_archive returns, so its activity
 * is polled by identifier until it reaches a final state. Refused calls must leave no trace: no
 * activity, no file in the cache and, where that is checked, no request to the server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quarantine_tables_support.h"
#include "test_server.h"

namespace {

using HostTest::IssueText;
using HostTest::TakeIssue;

// Goes along with a quarantined file and has the client_id key that the upload address of the
// setup names.
constexpr char CLIENT[] = R"({"client_id":"host-test"})";

// Replaces the first occurrence, which must exist: a failed find gives npos, and replace then
// throws std::out_of_range instead of leaving the setup unchanged.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

using TestSupport::FilesIn;

// A copy that outlives the report callback. The -1 values mark fields not filled in, and status
// stays empty when the activity has none yet.
struct UploadActivity {
    std::string name;
    int32_t runType = -1;
    int32_t state = -1;
    std::string archiveID;
    std::optional<int32_t> status;
    std::string statusMessage;
};

// What upload_archive answered. The buffer starts filled, so that an answer that leaves it
// alone shows.
struct UploadAnswer {
    // Neither 0 for a refusal nor 1 for a posted upload, so it can't be taken for an answer.
    int32_t result = -1;
    std::string activityID;
    std::optional<IssueText> issue;
};

// The add-on loaded through the host, its uploads going to the project's analysis server on
// 127.0.0.1 over HTTPS, trusted through the test CA; uploads are off until a test enables them.
class SampleUploadTest : public HostTest::TablesTest {
protected:
    SampleUploadTest() : server_(QT_ANALYSIS_SERVER_SCRIPT, certificates_, "server", {"--store", received_}) {
        // The braces are placeholders for the add-on to fill in. The address comes from server_,
        // so this can't be done before the server object exists.
        setup_ = Replaced(setup_, "upload-url: \"\"",
                          "upload-url: \"" + server_.Url("/samples/{sha256}?client={client_id}") + "\"");
        setup_ = Replaced(setup_, "root-ca-bundle: \"\"", "root-ca-bundle: \"" + certificates_ / "ca.pem" + "\"");
    }

    UploadAnswer Upload(const char* archiveID) {
        UploadAnswer answer;
        char activityID[QUARANTINE_ACTIVITY_ID_SIZE];
        std::memset(activityID, 'x', sizeof activityID - 1);
        // Keeps the buffer a valid string even if the call writes nothing, as it is read as one
        // below.
        activityID[sizeof activityID - 1] = '\0';
        _QuarantineIssue* issue = nullptr;
        answer.result = SampleUpload().upload_archive(&SampleUpload(), archiveID, activityID, &issue);
        answer.activityID = activityID;
        answer.issue = TakeIssue(issue);
        return answer;
    }

    void EnableUploads(uint8_t enabled = 1) {
        // The first value is the switch the tests depend on; callers that need uploads refused
        // simply don't call this.
        const _SamplesUploadConfiguration constraints{enabled, 0, 0, 0};
        _QuarantineIssue* issue = nullptr;
        Lower().update_upload_constraints(&Lower(), &constraints, &issue);
        ASSERT_FALSE(TakeIssue(issue));
    }

    // The activity as report_activities tells it once it reached a final state (at most
    // TASK_TIMEOUT); none when it was not reported.
    std::optional<UploadActivity> FinishedActivity(const std::string& id) {
        const char* ids[] = {id.c_str()};
        // One identifier with a count of 1 limits the report to that activity, so ReadActivity is
        // not given the others.
        const _QuarantineActivityQueryParameters query{ids, 1, 0};
        const auto deadline = std::chrono::steady_clock::now() + HostTest::TASK_TIMEOUT;
        for (;;) {
            // New in each round, so a row from an earlier poll can't hide that the activity is no
            // longer reported.
            std::optional<UploadActivity> seen;
            _QuarantineIssue* issue = nullptr;
            Q().report_activities(&Q(), &query, &ReadActivity, &seen, &issue);
            EXPECT_FALSE(TakeIssue(issue));
            const bool final = seen && (seen->state == QUARANTINE_ACTIVITY_COMPLETED ||
                                        seen->state == QUARANTINE_ACTIVITY_INTERRUPTED);
            // Past the deadline the last row is returned although it is not final, and the
            // caller's check of the state then fails with what was seen. An unknown identifier
            // ends the loop at once instead of using up the time.
            if (!seen || final || std::chrono::steady_clock::now() > deadline) {
                return seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // How many upload activities report_activities knows.
    size_t UploadActivities() {
        // No list and a count of 0 mean no filter, in contrast to the query by identifier above.
        const _QuarantineActivityQueryParameters every{nullptr, 0, 0};
        size_t uploads = 0;
        _QuarantineIssue* issue = nullptr;
        Q().report_activities(
            &Q(), &every,
            [](const _QuarantineActivity* activity, void* count) {
                *static_cast<size_t*>(count) += std::strcmp(activity->name, "UPLOAD") == 0 ? 1 : 0;
            },
            &uploads, &issue);
        EXPECT_FALSE(TakeIssue(issue));
        return uploads;
    }

    std::vector<std::string> Posts() const {
        std::vector<std::string> posts;
        for (const std::string& line : server_.Requests()) {
            // A plain text match on the server's request log, so it relies on the key and value
            // being written without a space between them.
            if (line.find("\"method\":\"POST\"") != std::string::npos) {
                posts.push_back(line);
            }
        }
        return posts;
    }

    std::string UploadsCache() const { return root_ / "var/uploads"; }

    // The order of these three matters: server_ is built from the directory and the certificates,
    // so it must come after them. It is also destroyed first, while they still exist.
    const std::string received_ = root_ / "received";
    TestSupport::TestCertificates certificates_;
    TestSupport::TestServer server_;

private:
    // Runs inside report_activities and copies each text, so the row doesn't depend on the
    // activity record afterwards. A null archive identifier becomes "<null>" to keep it apart from
    // an empty one.
    static void ReadActivity(const _QuarantineActivity* activity, void* context) {
        UploadActivity row;
        row.name = activity->name;
        row.runType = activity->run_type;
        row.state = activity->state;
        row.archiveID = activity->archive_id ? activity->archive_id : "<null>";
        if (activity->status) {
            row.status = *activity->status;
        }
        row.statusMessage = activity->status_message ? activity->status_message : "";
        *static_cast<std::optional<UploadActivity>*>(context) = row;
    }
};

TEST_F(SampleUploadTest, AnArchiveInQuarantineIsUploadedOnceTheConstraintsAllowIt) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string archive = Quarantined("sample.exe", CLIENT);
    ASSERT_FALSE(archive.empty());

    // The same archive is tried before and after the switch, so the constraint alone explains the
    // different answers.
    const UploadAnswer refused = Upload(archive.c_str());
    EXPECT_EQ(refused.result, 0);
    ASSERT_TRUE(refused.issue);
    EXPECT_EQ(refused.issue->status, QUARANTINE_STATUS_ERROR_NOT_ALLOWED);
    EXPECT_EQ(refused.issue->name, "ErrorNotAllowed");
    EXPECT_EQ(refused.activityID, "");
    EXPECT_TRUE(FilesIn(UploadsCache()).empty());

    EnableUploads();
    const UploadAnswer posted = Upload(archive.c_str());
    ASSERT_EQ(posted.result, 1) << (posted.issue ? posted.issue->message : "");
    EXPECT_FALSE(posted.issue);
    // The size constant includes the terminator, so the text is one character shorter. Any x left
    // over from the filled buffer would fail the character check that follows.
    ASSERT_EQ(posted.activityID.size(), QUARANTINE_ACTIVITY_ID_SIZE - 1);
    EXPECT_EQ(posted.activityID.find_first_not_of("0123456789abcdef-"), std::string::npos) << posted.activityID;

    const std::optional<UploadActivity> upload = FinishedActivity(posted.activityID);
    ASSERT_TRUE(upload) << "report_activities does not know " << posted.activityID;
    EXPECT_EQ(upload->name, "UPLOAD");
    EXPECT_EQ(upload->runType, QUARANTINE_RUN_INTERNAL);
    EXPECT_EQ(upload->archiveID, archive);
    EXPECT_EQ(upload->state, QUARANTINE_ACTIVITY_COMPLETED);
    EXPECT_EQ(upload->status, std::optional<int32_t>(QUARANTINE_STATUS_SUCCESS)) << upload->statusMessage;

    // The server got the archive as it lies in quarantine; the copy made for it is gone.
    EXPECT_EQ(Posts().size(), 1u);
    const std::vector<std::string> received = FilesIn(received_);
    ASSERT_EQ(received.size(), 1u);
    // Compared with the archive's own file, not with the original sample: what is sent is the
    // stored form.
    EXPECT_EQ(TestSupport::ReadFile(received_ + "/" + received[0]), TestSupport::ReadFile(ArchivePath(archive)));
    EXPECT_TRUE(FilesIn(UploadsCache()).empty());
    EXPECT_TRUE(TestSupport::Exists(ArchivePath(archive)));
}

TEST_F(SampleUploadTest, AnArchiveNotInQuarantineIsRefusedWithoutAnActivity) {
    EnableUploads();
    // The first identifier is well formed but unknown, the second has a path prefix and is no
    // identifier at all. They get different statuses, and both messages must repeat the text that
    // was passed.
    const struct {
        const char* name;
        std::string archiveID;
        int32_t status;
    } cases[] = {
        {"unknown archive", NewRequestID(), QUARANTINE_STATUS_ERROR_NO_ARCHIVE},
        {"not an archive identifier", "../" + NewRequestID(), QUARANTINE_STATUS_ERROR_INTERNAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UploadAnswer answer = Upload(c.archiveID.c_str());
        EXPECT_EQ(answer.result, 0);
        ASSERT_TRUE(answer.issue);
        EXPECT_EQ(answer.issue->status, c.status);
        EXPECT_NE(answer.issue->message.find(c.archiveID), std::string::npos) << answer.issue->message;
        EXPECT_EQ(answer.activityID, "");
    }
    // Both refusals come before any activity is recorded or any connection made, although uploads
    // are enabled here.
    EXPECT_EQ(UploadActivities(), 0u);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(SampleUploadTest, NullArgumentsAreRefusedWithAnIssueNamingThem) {
    ASSERT_FALSE(ApplyPolicy(86400));
    const std::string archive = Quarantined("sample", CLIENT);
    EnableUploads();
    struct Case {
        const char* name;
        _QuarantineSampleUploadInterface* self;
        const char* archiveID;
        bool activityBuffer;
        const char* message;
    };
    // Each case leaves out one argument and keeps the others usable, so the message can only be
    // about that one.
    const Case cases[] = {
        {"null record", nullptr, archive.c_str(), true, "No quarantine interface record"},
        {"null archive identifier", &SampleUpload(), nullptr, true, "No archive identifier"},
        {"null activity buffer", &SampleUpload(), archive.c_str(), false, "No activity identifier buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char activityID[QUARANTINE_ACTIVITY_ID_SIZE] = "left alone";
        _QuarantineIssue* issue = nullptr;
        // The function is taken from the real table even when the record passed to it is null.
        EXPECT_EQ(SampleUpload().upload_archive(c.self, c.archiveID, c.activityBuffer ? activityID : nullptr, &issue),
                  0);
        const std::optional<IssueText> text = TakeIssue(issue);
        ASSERT_TRUE(text);
        EXPECT_EQ(text->status, QUARANTINE_STATUS_ERROR_INTERNAL);
        EXPECT_EQ(text->message, c.message);
        // A refusal empties the buffer it is given. In the case without one, the local text is
        // untouched because the call never saw it.
        EXPECT_STREQ(activityID, c.activityBuffer ? "" : "left alone");
        // Without an out issue the refusal is only the result.
        EXPECT_EQ(SampleUpload().upload_archive(c.self, c.archiveID, c.activityBuffer ? activityID : nullptr, nullptr),
                  0);
    }
    // Covers all six refused calls, two for each case.
    EXPECT_EQ(UploadActivities(), 0u);
    EXPECT_TRUE(FilesIn(UploadsCache()).empty());
}

}  // namespace
