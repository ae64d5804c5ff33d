/*
 * Takes generate-upload requests through posting, launching and completion, and compares the
 * database rows, the cache directory and what a test server received. The activity row leads to
 * the archive ID, which in turn finds the upload's own row. Outcomes are compared as text such as
 * "3|0|success", with "(none)" where there is no row. Posting can refuse a request, which then
 * leaves an audit row and no activity. The last test starts the backend over files left in the
 * uploads cache.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upload_test_support.h"

namespace Quarantine::Testing {
namespace {

using TestSupport::ReadFile;

class GenerateUploadTest : public UploadTest {
protected:
    GenerateUploadRequest UploadRequest(const std::string& path) const {
        GenerateUploadRequest request;
        request.file = path;
        // The blanks are there to be trimmed: the stored request is expected to hold "EICAR". The
        // entitlements text likewise comes back as a nested object.
        request.threat = "  EICAR ";
        request.initiator = "test";
        request.entitlements = R"({"client_id":"client-1"})";
        return request;
    }
    // Posts and launches; returns the outcome of the generate-upload activity.
    std::string GenerateUpload(const std::string& id, const GenerateUploadRequest& request) {
        // Uses EXPECT because gtest's ASSERT macros need a function that returns void; after a
        // refused posting the launch is therefore still tried.
        const StatusResult posted = Backend().PostTaskToGenerateUpload(id, request);
        EXPECT_EQ(posted.status, StatusCode::Success) << posted.error.ToCompactString();
        auto completion = std::make_shared<RecordingCompletion>();
        EXPECT_EQ(Backend().LaunchTask(id, completion).status, StatusCode::Success);
        // The row is read only after this wait; before it, the activity could still be running.
        EXPECT_TRUE(completion->WaitCompleted());
        return Activity(id);
    }
    std::string ArchiveOf(const std::string& id) {
        return Database().Value("SELECT archive_id FROM activities WHERE activity_id=" + Quoted(id));
    }
};

TEST_F(GenerateUploadTest, DetectedFileIsUploadedAndLeftAlone) {
    StartServer();
    StartBackend();
    const std::string file = NewFile("detected.bin", 3000);
    const std::string content = ReadFile(file);
    const std::string id = Common::NewUuidAsStringLower();

    EXPECT_EQ(GenerateUpload(id, UploadRequest(file)), "3|0|success");
    const std::string archive = ArchiveOf(id);
    EXPECT_EQ(UploadOutcome(archive), "3|0|success");
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_EQ(Database().Value("SELECT request FROM requests WHERE activity_id=" + Quoted(id)),
              R"({"attributes":0,"entitlements":{"client_id":"client-1"},"file":")" + file +
                  R"(","fileid":null,"initiator":"test","threat":"EICAR","user":null})");
    const std::vector<std::string> posts = Requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(FilesIn(dir_ / "received").size(), 1u);
    EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
    // Not a quarantine: nothing is registered.
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "0");
}

TEST_F(GenerateUploadTest, RefusedByTheConstraintsTheTaskSucceedsAndKeepsNothing) {
    // The file has 101 bytes against a limit of 100, one too many. The refusal is no failure of
    // the task: it ends with success, without an upload row or a request to the server.
    UploadConstraintsConfiguration limit = EnabledConstraints();
    limit.require_size_limit = true;
    limit.size_limit = 100;
    StartServer();
    StartBackend(limit);
    const std::string id = Common::NewUuidAsStringLower();
    EXPECT_EQ(GenerateUpload(id, UploadRequest(NewFile("big.bin", 101))), "3|0|success");
    EXPECT_EQ(UploadOutcome(ArchiveOf(id)), "(none)");
    EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(GenerateUploadTest, PostingIsRefusedAndAudited) {
    // "disabled" names a missing file too, yet expects status 5 and not 8, so the configuration is
    // checked before the path. The last case needs a file that exists to get as far as the
    // entitlements.
    const struct {
        const char* name;
        bool enabled;
        const char* file;  // below the test directory
        const char* entitlements;
        const char* outcome;  // "status|message" of the audit row
    } cases[] = {
        {"disabled", false, "files/missing", "", "5|ErrorNotAllowed: Upload not enabled by configuration"},
        {"missing file", true, "files/missing", "", "8|ErrorNotFound: Path not found: '"},
        {"bad entitlements", true, "files/present", "{", "3|ErrorInternal: Bad format of entitlements for upload"},
    };
    StartBackend(UploadConstraintsConfiguration());
    NewFile("present");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadConstraintsConfiguration constraints;
        constraints.enabled = c.enabled;
        Backend().UpdateUploadConstraints(constraints);
        GenerateUploadRequest request = UploadRequest(dir_ / c.file);
        request.entitlements = c.entitlements;
        const std::string id = Common::NewUuidAsStringLower();
        EXPECT_NE(Backend().PostTaskToGenerateUpload(id, request).status, StatusCode::Success);
        // The ID is new in each turn, so the LIKE finds this turn's audit row alone.
        const std::string audit = Database().Value(
            "SELECT status,status_message FROM audit WHERE request_typeid='GENUPLOAD' AND request LIKE '%" + id + "%'");
        // Only the start is compared, since the "missing file" message goes on with the path.
        EXPECT_EQ(audit.compare(0, std::string(c.outcome).size(), c.outcome), 0) << audit;
        EXPECT_EQ(Activity(id), "(none)");
    }
    EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
}

TEST_F(GenerateUploadTest, LeftoversOfTheUploadsCacheAreRemovedAtStart) {
    const std::string uuid = Common::NewUuidAsStringLower();
    const std::vector<std::string> leftovers = {uuid + ".part", uuid + ".zip"};
    // Near misses of the leftover names: no UUID, the suffix in upper case, more text after the
    // suffix, and nothing before it.
    const std::vector<std::string> kept = {"notes.zip", uuid + ".ZIP", uuid + ".zip.bak", ".zip"};
    const struct {
        bool active;
        bool removed;
    } cases[] = {{false, false}, {true, true}};
    // The inactive start must come first: the test does not clear log_, and deletion lines from
    // the active start would fail the inactive case's check. Both sets of files are written again
    // in each turn.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        ::mkdir(config_.uploadsCachePath.c_str(), 0700);
        for (const std::string& name : leftovers) {
            WriteFile(config_.uploadsCachePath + "/" + name, "x");
        }
        for (const std::string& name : kept) {
            WriteFile(config_.uploadsCachePath + "/" + name, "x");
        }
        config_.active = c.active;
        Restart();
        for (const std::string& name : leftovers) {
            EXPECT_EQ(Exists(config_.uploadsCachePath + "/" + name), !c.removed) << name;
            EXPECT_EQ(log_.Has("0 Deleted artifact of aborted upload request: '" + config_.uploadsCachePath + "/" +
                               name + "'"),
                      c.removed);
        }
        for (const std::string& name : kept) {
            EXPECT_TRUE(Exists(config_.uploadsCachePath + "/" + name)) << name;
        }
    }
}

}  // namespace
}  // namespace Quarantine::Testing
