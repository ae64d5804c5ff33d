#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/archive_record.h"
#include "cli/quarantine_batch.h"
#include "common/uuid.h"
#include "e2e_support.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/core/archive_meta.h"

extern char** environ;

namespace {

using E2e::Rows;
using Quarantine::StatusCode;

class QuarantineEndToEndTest : public ::testing::Test {
protected:
    QuarantineEndToEndTest() {
        site_.Start();
        site_.Backend().ApplyPolicy(E2e::Policy(3600));
    }

    E2e::Installation site_;
};

TEST_F(QuarantineEndToEndTest, AFileEndsUpInARegisteredArchiveAndTheOriginalIsGone) {
    const std::string content = E2e::PseudoRandomBytes(300000, 7);
    const std::string file = site_.Sample("sample.bin", content);
    QuarantineCtl::QuarantineBatch batch(site_.Backend(), "EICAR-Test", "e2e");
    batch.Post({file});

    // Posted: the request, its activity and an empty progress row, nothing launched yet.
    const Rows requests =
        site_.Query("SELECT activity_id, archive_id, accepted, request_typeid FROM requests;");
    ASSERT_EQ(requests.size(), 1u);
    const std::string activityID = requests[0][0];
    const std::string archiveID = requests[0][1];
    EXPECT_TRUE(Common::IsUuid(archiveID)) << archiveID;
    EXPECT_EQ(requests[0][2], "0");
    EXPECT_EQ(requests[0][3], "QUARANTINE");
    EXPECT_EQ(site_.Query("SELECT name, state, run_type, archive_id FROM activities;"),
              (Rows{{"QUARANTINE", "1", "1", archiveID}}));
    EXPECT_EQ(site_.Query("SELECT activity_id, current, total FROM progress;"),
              (Rows{{activityID, "NULL", "NULL"}}));
    EXPECT_TRUE(E2e::Exists(file));

    batch.Launch();
    std::vector<unsigned> percents;
    const std::vector<QuarantineCtl::QuarantineOutcome> outcomes = batch.Wait(
        [&percents](const QuarantineCtl::BatchProgress& progress) { percents.push_back(progress.percent); });
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].status, StatusCode::Success) << outcomes[0].error.ToCompactString();
    EXPECT_EQ(outcomes[0].activityID, activityID);
    EXPECT_EQ(outcomes[0].archiveID, archiveID);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    // The original is gone; the archive holds it, its metadata readable without a password.
    EXPECT_FALSE(E2e::Exists(file));
    EXPECT_EQ(E2e::FilesIn(site_.DataPath()), std::vector<std::string>{archiveID + ".zip"});
    const Quarantine::Core::ArchiveInfo meta =
        Quarantine::Core::ReadArchiveInfo(site_.ArchivePath(archiveID));
    EXPECT_EQ(meta.archive, archiveID);
    EXPECT_EQ(meta.location, site_.SamplesPath());
    EXPECT_EQ(meta.file, "sample.bin");
    EXPECT_EQ(meta.filesize, content.size());
    EXPECT_EQ(meta.threat, "EICAR-Test");
    EXPECT_EQ(meta.initiator, "e2e");
    EXPECT_EQ(meta.policy, "e2e");
    EXPECT_EQ(meta.retention, 3600u);
    EXPECT_TRUE(E2e::SameContent(
        E2e::ReadArchiveEntry(site_.ArchivePath(archiveID), Quarantine::Core::ARCHIVE_ENTRY_DATA), content));

    // Registered, with the same digests as the archive, and listed at once.
    EXPECT_EQ(
        site_.Query("SELECT archive, location, file, threat, md5, sha1, sha256, initiator, policy, retention "
                    "FROM archives;"),
        (Rows{{archiveID, site_.SamplesPath(), "sample.bin", "EICAR-Test", meta.md5, meta.sha1, meta.sha256,
               "e2e", "e2e", "3600"}}));
    EXPECT_EQ(site_.Query("SELECT archive_id, state, deleted_at, filesize, md5 FROM archives_history;"),
              (Rows{{archiveID, "1", "NULL", std::to_string(content.size()), meta.md5}}));
    const auto record = QuarantineCtl::FindArchiveRecord(site_.Backend(), archiveID, site_.DataPath());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->info.sha256, meta.sha256);
    EXPECT_EQ(record->info.filesize, content.size());
    EXPECT_EQ(record->problem, "");
    EXPECT_EQ(site_.Backend().GetStatistics(), 1u);

    // The activity's life is recorded to its end.
    EXPECT_EQ(site_.Query("SELECT state, status, status_message FROM activities WHERE activity_id='" +
                          activityID + "';"),
              (Rows{{"3", "0", Quarantine::FormatStatusMessage(StatusCode::Success, Common::Error())}}));
    EXPECT_EQ(site_.Query("SELECT current, total FROM progress WHERE activity_id='" + activityID + "';"),
              (Rows{{"100000", "100000"}}));
    EXPECT_EQ(site_.Query("SELECT accepted FROM requests;"), (Rows{{"1"}}));
    EXPECT_TRUE(site_.Query("SELECT * FROM audit;").empty());
}

struct RefusedCase {
    const char* name;
    StatusCode status;
    std::string (*path)(const E2e::Installation& site);
    const char* messageStart;
};

std::string MissingFile(const E2e::Installation& site) { return site.SamplesPath() + "/missing.bin"; }
std::string Directory(const E2e::Installation& site) { return site.SamplesPath(); }
std::string RelativePath(const E2e::Installation& site) {
    site.Sample("relative.bin", "x");
    return "samples/relative.bin";
}
std::string SymbolicLink(const E2e::Installation& site) {
    const std::string link = site.SamplesPath() + "/link.bin";
    EXPECT_EQ(::symlink(site.Sample("target.bin", "x").c_str(), link.c_str()), 0);
    return link;
}
std::string LinkLoop(const E2e::Installation& site) {
    const std::string link = site.SamplesPath() + "/loop.bin";
    EXPECT_EQ(::symlink(link.c_str(), link.c_str()), 0);
    return link + "/inside";
}

TEST_F(QuarantineEndToEndTest, RefusedPostsAreAuditedAndTouchNothing) {
    const std::vector<RefusedCase> cases = {
        {"missing file", StatusCode::ErrorNotFound, &MissingFile, "Path not found: '"},
        {"directory", StatusCode::ErrorNotAFile, &Directory, "Path is not a file: '"},
        {"relative path", StatusCode::ErrorBadPath, &RelativePath, "Not a full path: '"},
        {"symbolic link", StatusCode::ErrorNotAFile, &SymbolicLink, "Path is not a file: '"},
        {"link loop", StatusCode::ErrorNotFound, &LinkLoop, "Path not found: '"},
    };
    size_t audited = 0;
    for (const RefusedCase& refused : cases) {
        SCOPED_TRACE(refused.name);
        const std::string path = refused.path(site_);
        const std::string activityID = Common::NewUuidAsStringLower();
        Quarantine::PerformRequest request;
        request.file = path;
        request.threat = "Threat";
        request.initiator = "e2e";
        const Quarantine::StatusResult result =
            site_.Backend().PostTaskToPerformQuarantine(activityID, request);
        EXPECT_EQ(result.status, refused.status);
        EXPECT_EQ(result.error.ToCompactString(), refused.messageStart + path + "'");

        const Rows audit =
            site_.Query("SELECT request_typeid, request, status, status_message FROM audit ORDER BY id;");
        ASSERT_EQ(audit.size(), ++audited);
        EXPECT_EQ(audit.back()[0], "QUARANTINE");
        EXPECT_NE(audit.back()[1].find("\"task_id\":\"" + activityID + "\""), std::string::npos)
            << audit.back()[1];
        EXPECT_EQ(audit.back()[2], std::to_string(static_cast<int>(refused.status)));
        EXPECT_EQ(audit.back()[3], Quarantine::FormatStatusMessage(result.status, result.error));
    }
    // Nothing was stored for a launch, and no file was touched.
    EXPECT_TRUE(site_.Query("SELECT * FROM requests;").empty());
    EXPECT_TRUE(site_.Query("SELECT * FROM activities;").empty());
    EXPECT_TRUE(E2e::Exists(site_.SamplesPath() + "/relative.bin"));
    EXPECT_TRUE(E2e::Exists(site_.SamplesPath() + "/target.bin"));
    EXPECT_TRUE(E2e::FilesIn(site_.DataPath()).empty());
}

TEST_F(QuarantineEndToEndTest, PostsAreRefusedWithoutAPolicyAndWithABadTaskID) {
    const std::string file = site_.Sample("kept.bin", "content");
    Quarantine::PerformRequest request;
    request.file = file;
    request.threat = "Threat";
    EXPECT_EQ(site_.Backend().PostTaskToPerformQuarantine("not-a-uuid", request).status,
              StatusCode::ErrorInternal);
    site_.Backend().RevokePolicy();
    const Quarantine::StatusResult refused =
        site_.Backend().PostTaskToPerformQuarantine(Common::NewUuidAsStringLower(), request);
    EXPECT_EQ(refused.status, StatusCode::ErrorNotAllowed);
    EXPECT_EQ(refused.error.ToCompactString(), "Not allowed: policy not applied");
    EXPECT_EQ(site_.Query("SELECT status FROM audit ORDER BY id;"), (Rows{{"3"}, {"5"}}));
    EXPECT_TRUE(site_.Query("SELECT * FROM requests;").empty());
    EXPECT_EQ(E2e::ReadFile(file), "content");
}

TEST_F(QuarantineEndToEndTest, ABadFileAmongGoodOnesLosesNothing) {
    const std::string first = site_.Sample("first.bin", E2e::PseudoRandomBytes(5000, 1));
    const std::string second = site_.Sample("second.bin", E2e::PseudoRandomBytes(5000, 2));
    QuarantineCtl::QuarantineBatch batch(site_.Backend(), "Threat", "e2e");
    batch.Post({first, site_.SamplesPath() + "/missing.bin", second});
    batch.Launch();
    const std::vector<QuarantineCtl::QuarantineOutcome> outcomes = batch.Wait(nullptr);
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].status, StatusCode::Success);
    EXPECT_EQ(outcomes[1].status, StatusCode::ErrorNotFound);
    EXPECT_EQ(outcomes[2].status, StatusCode::Success);
    for (size_t index : {0u, 2u}) {
        ASSERT_TRUE(outcomes[index].archiveID.has_value());
        EXPECT_TRUE(
            E2e::SameContent(E2e::ReadArchiveEntry(site_.ArchivePath(*outcomes[index].archiveID), "data"),
                             E2e::PseudoRandomBytes(5000, index == 0 ? 1 : 2)));
    }
    EXPECT_EQ(site_.Backend().GetStatistics(), 2u);
    EXPECT_EQ(site_.Query("SELECT count(*) FROM audit;"), (Rows{{"1"}}));
}

TEST_F(QuarantineEndToEndTest, ARunningNativeExecutableIsKilledAndReported) {
    const std::string program = site_.Sample("sleeper", E2e::ReadFile("/bin/sleep"));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    pid_t child = 0;
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ), 0);

    QuarantineCtl::QuarantineBatch batch(site_.Backend(), "Trojan", "e2e");
    batch.Post({program});
    batch.Launch();
    const std::vector<QuarantineCtl::QuarantineOutcome> outcomes = batch.Wait(nullptr);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].status, StatusCode::Success) << outcomes[0].error.ToCompactString();

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(outcomes[0].terminatedProcesses.size(), 1u);
    EXPECT_EQ(outcomes[0].terminatedProcesses[0].processID, static_cast<uint32_t>(child));
    EXPECT_EQ(outcomes[0].terminatedProcesses[0].imagePath, program);

    EXPECT_FALSE(E2e::Exists(program));
    const Quarantine::Core::ArchiveInfo meta =
        Quarantine::Core::ReadArchiveInfo(site_.ArchivePath(*outcomes[0].archiveID));
    EXPECT_NE(meta.attributes & Quarantine::Core::ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE, 0u);
    EXPECT_TRUE(E2e::SameContent(E2e::ReadArchiveEntry(site_.ArchivePath(meta.archive), "data"),
                                 E2e::ReadFile("/bin/sleep")));
}

}  // namespace
