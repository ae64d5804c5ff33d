#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/archive_file.h"
#include "common/uuid.h"
#include "e2e_support.h"
#include "testsupport/other_user.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace {

using E2e::Rows;

// The archive bit of a native executable in the "attributes" of its record.
constexpr uint64_t NATIVE_EXECUTABLE = 4;

// A started installation with a policy applied, new for each test, so row counts and file lists
// begin at nothing.
class QuarantineEndToEndTest : public ::testing::Test {
protected:
    // The service must be running before a policy can be applied to it. The checks are EXPECT ones
    // because a constructor can't use the ASSERT macros, which return from the function.
    QuarantineEndToEndTest() {
        site_.Start();
        EXPECT_FALSE(site_.ApplyPolicy(3600));
    }

    E2e::Installation site_;
};

// Posting and launching are done as separate steps here, so that the stored state can be checked
// before any file is touched.
TEST_F(QuarantineEndToEndTest, AFileEndsUpInARegisteredArchiveAndTheOriginalIsGone) {
    const std::string content = E2e::PseudoRandomBytes(300000, 7);
    const std::string file = site_.Sample("sample.bin", content);
    QuarantineCtl::TaskBatch batch(site_.Q(), QuarantineCtl::TaskKind::Quarantine);
    // The batch supplies the request ID, and the callback posts under it. The lambda holds
    // references to file and site_, so both must outlive the posting.
    batch.Add(file, [&](const std::string& requestID, _QuarantineIssue** issue) {
        const _PerformQuarantineRequest request{file.c_str(), "EICAR-Test", "e2e", nullptr, 0, nullptr, 0};
        return site_.Q().post_task_to_perform_quarantine(&site_.Q(), &request, requestID.c_str(), issue) == 1;
    });
    batch.PostAll();

    // Posted: the request, its activity and an empty progress row, nothing launched yet.
    const Rows requests =
        site_.Query("SELECT activity_id, archive_id, accepted, request_typeid FROM requests;");
    ASSERT_EQ(requests.size(), 1u);
    // This ID was made by the batch, and the same value later names the activity, the progress row
    // and the outcome.
    const std::string activityID = requests[0][0];
    const std::string archiveID = requests[0][1];
    EXPECT_TRUE(Common::IsUuid(archiveID)) << archiveID;
    EXPECT_EQ(requests[0][2], "0");
    EXPECT_EQ(requests[0][3], "QUARANTINE");
    // State 1 is the waiting state: the same row is in state 3 once the task has ended. The
    // archive ID is already settled at this point.
    EXPECT_EQ(site_.Query("SELECT name, state, run_type, archive_id FROM activities;"),
              (Rows{{"QUARANTINE", "1", "1", archiveID}}));
    // Query() gives an SQL null as the text "NULL", so this tells "no progress yet" from a stored
    // zero.
    EXPECT_EQ(site_.Query("SELECT activity_id, current, total FROM progress;"),
              (Rows{{activityID, "NULL", "NULL"}}));
    EXPECT_TRUE(E2e::Exists(file));

    batch.Launch();
    std::vector<unsigned> percents;
    // The callback may report the same percentage repeatedly; what is required below is that it
    // never falls and that the last report is 100.
    const std::vector<QuarantineCtl::TaskOutcome> outcomes = batch.Wait(
        [&percents](const QuarantineCtl::BatchProgress& progress) { percents.push_back(progress.percent); });
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(outcomes[0]);
    EXPECT_EQ(outcomes[0].requestID, activityID);
    EXPECT_EQ(outcomes[0].archiveID, archiveID);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    // The original is gone; the archive holds it, its metadata readable without a password.
    EXPECT_FALSE(E2e::Exists(file));
    // Comparing the whole list also proves that no temporary or second file is left beside the
    // archive.
    EXPECT_EQ(E2e::FilesIn(site_.DataPath()), std::vector<std::string>{archiveID + ".zip"});
    const Json::Value meta = QuarantineCtl::ReadArchiveMeta(site_.ArchivePath(archiveID));
    EXPECT_EQ(meta["archive"].asString(), archiveID);
    // The path is stored in two parts: the directory as the location and the bare name as the
    // file.
    EXPECT_EQ(meta["location"].asString(), site_.SamplesPath());
    EXPECT_EQ(meta["file"].asString(), "sample.bin");
    EXPECT_EQ(meta["filesize"].asUInt64(), content.size());
    EXPECT_EQ(meta["threat"].asString(), "EICAR-Test");
    EXPECT_EQ(meta["initiator"].asString(), "e2e");
    EXPECT_EQ(meta["policy"].asString(), "e2e");
    // The number given to ApplyPolicy() in the fixture is copied into the archive's own record.
    EXPECT_EQ(meta["retention"].asUInt(), 3600u);
    EXPECT_TRUE(E2e::SameContent(E2e::ReadArchiveEntry(site_.ArchivePath(archiveID), "data"), content));

    // Registered, with the same digests as the archive, and listed at once.
    EXPECT_EQ(
        site_.Query("SELECT archive, location, file, threat, md5, sha1, sha256, initiator, policy, retention "
                    "FROM archives;"),
        (Rows{{archiveID, site_.SamplesPath(), "sample.bin", "EICAR-Test", meta["md5"].asString(),
               meta["sha1"].asString(), meta["sha256"].asString(), "e2e", "e2e", "3600"}}));
    // While the archive exists its history row is in state 1 with no deletion time; a restore
    // moves it to state 2.
    EXPECT_EQ(site_.Query("SELECT archive_id, state, deleted_at, filesize, md5 FROM archives_history;"),
              (Rows{{archiveID, "1", "NULL", std::to_string(content.size()), meta["md5"].asString()}}));
    std::vector<std::string> listed;
    _QuarantineIssue* issue = nullptr;
    // The callback is a plain function pointer, so the lambda can't capture anything and reaches
    // the vector through the context pointer. All entries have been delivered by the time the call
    // returns.
    site_.Q().report_archive_info(
        &site_.Q(), archiveID.c_str(),
        [](const _QuarantineEntry* entry, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(entry->sha256);
        },
        &listed, &issue);
    EXPECT_FALSE(QuarantineCtl::TakeIssue(issue));
    EXPECT_EQ(listed, std::vector<std::string>{meta["sha256"].asString()});
    EXPECT_EQ(site_.Statistics(), 1u);

    // The activity's life is recorded to its end.
    EXPECT_EQ(site_.Query("SELECT state, status, status_message FROM activities WHERE activity_id='" +
                          activityID + "';"),
              (Rows{{"3", "0", "success"}}));
    // Progress runs on its own scale, not in bytes: a file of 300000 bytes ends at 100000 of
    // 100000.
    EXPECT_EQ(site_.Query("SELECT current, total FROM progress WHERE activity_id='" + activityID + "';"),
              (Rows{{"100000", "100000"}}));
    // The launch turned this from 0, checked after posting, to 1.
    EXPECT_EQ(site_.Query("SELECT accepted FROM requests;"), (Rows{{"1"}}));
    // Only refusals are expected in the audit, so a successful run leaves it empty.
    EXPECT_TRUE(site_.Query("SELECT * FROM audit;").empty());
}

// One kind of path that a post must refuse. The path is a function because it depends on the site
// and may first have to create files there; the expected message is messageStart, the path and a
// closing quote.
struct RefusedCase {
    const char* name;
    int32_t status;
    std::string (*path)(const E2e::Installation& site);
    const char* messageStart;
};

std::string MissingFile(const E2e::Installation& site) { return site.SamplesPath() + "/missing.bin"; }
std::string Directory(const E2e::Installation& site) { return site.SamplesPath(); }
// The sample is really created, so that a file exists which the refusal can be shown to have left
// alone.
std::string RelativePath(const E2e::Installation& site) {
    site.Sample("relative.bin", "x");
    return "samples/relative.bin";
}
// The target is an ordinary file that would be accepted by its own path, so the refusal shows that
// the link is not followed.
std::string SymbolicLink(const E2e::Installation& site) {
    const std::string link = site.SamplesPath() + "/link.bin";
    EXPECT_EQ(::symlink(site.Sample("target.bin", "x").c_str(), link.c_str()), 0);
    return link;
}
// The link points to itself. The added "/inside" forces the lookup to go through it, which can't
// succeed; the bare link would only repeat the symbolic link case.
std::string LinkLoop(const E2e::Installation& site) {
    const std::string link = site.SamplesPath() + "/loop.bin";
    EXPECT_EQ(::symlink(link.c_str(), link.c_str()), 0);
    return link + "/inside";
}

// A user whose file root posts swaps the file's directory for a link to a directory of root's
// before the task starts: the task refuses, and root's file of that name stays unarchived.
TEST_F(QuarantineEndToEndTest, ADirectorySwappedForALinkAfterPostingIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "the swap is done by another user, which needs root";
    }
    const std::string home = site_.SamplesPath() + "/home";
    const std::string e = home + "/e";
    const std::string rootOnly = site_.SamplesPath() + "/rootonly";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(e.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    const std::string victim = site_.Sample("home/e/victim.conf", "the user's file");
    E2e::WriteFile(rootOnly + "/victim.conf", "root's file");
    for (const std::string& path : {home, e, victim}) {
        ASSERT_EQ(::chown(path.c_str(), TestSupport::kOtherUser, TestSupport::kOtherUser), 0);
    }
    QuarantineCtl::TaskBatch batch(site_.Q(), QuarantineCtl::TaskKind::Quarantine);
    batch.Add(victim, [&](const std::string& requestID, _QuarantineIssue** issue) {
        const _PerformQuarantineRequest request{victim.c_str(), "Threat", "e2e", nullptr, 0, nullptr, 0};
        return site_.Q().post_task_to_perform_quarantine(&site_.Q(), &request, requestID.c_str(), issue) == 1;
    });
    batch.PostAll();
    const std::string moved = home + "/e.real";
    ASSERT_TRUE(TestSupport::AsOtherUser([&] {
        return ::rename(e.c_str(), moved.c_str()) == 0 && ::symlink(rootOnly.c_str(), e.c_str()) == 0;
    }));

    batch.Launch();
    const std::vector<QuarantineCtl::TaskOutcome> outcomes = batch.Wait([](const QuarantineCtl::BatchProgress&) {});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, QUARANTINE_STATUS_ERROR_CONFLICT) << E2e::IssueMessage(outcomes[0]);
    EXPECT_EQ(E2e::ReadFile(rootOnly + "/victim.conf"), "root's file");
    EXPECT_EQ(E2e::ReadFile(moved + "/victim.conf"), "the user's file");
    EXPECT_TRUE(E2e::FilesIn(site_.DataPath()).empty());
    EXPECT_TRUE(site_.Query("SELECT * FROM archives;").empty());
}

// The tool keeps its notes, log, socket and request files in the state directory under names
// of its own; none of them, and nothing else in there, is a file to quarantine.
TEST_F(QuarantineEndToEndTest, NothingInTheStateDirectoryIsQuarantined) {
    ASSERT_EQ(::mkdir((site_.Home() + "/drop").c_str(), 0700), 0);
    const std::string names[] = {"holder", "policy.json", "host.log", "control.sock", "drop/quarantine.json",
                                 "any-other-name"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string path = site_.Home() + "/" + name;
        E2e::WriteFile(path, "the tool's own");
        const std::optional<QuarantineCtl::Issue> result =
            site_.PostQuarantine(path, Common::NewUuidAsStringLower());
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, QUARANTINE_STATUS_ERROR_NOT_ALLOWED);
        EXPECT_EQ(result->message, "Not allowed: '" + path + "' is one of the quarantine's own files");
        EXPECT_EQ(E2e::ReadFile(path), "the tool's own");
    }
    EXPECT_TRUE(site_.Query("SELECT * FROM requests;").empty());
}

TEST_F(QuarantineEndToEndTest, RefusedPostsAreAuditedAndTouchNothing) {
    const std::vector<RefusedCase> cases = {
        {"missing file", QUARANTINE_STATUS_ERROR_NOT_FOUND, &MissingFile, "Path not found: '"},
        {"directory", QUARANTINE_STATUS_ERROR_NOT_A_FILE, &Directory, "Path is not a file: '"},
        {"relative path", QUARANTINE_STATUS_ERROR_BAD_PATH, &RelativePath, "Not a full path: '"},
        {"symbolic link", QUARANTINE_STATUS_ERROR_NOT_A_FILE, &SymbolicLink, "Path is not a file: '"},
        {"link loop", QUARANTINE_STATUS_ERROR_BAD_PATH, &LinkLoop, "Path leads through a symbolic link: '"},
    };
    size_t audited = 0;
    for (const RefusedCase& refused : cases) {
        SCOPED_TRACE(refused.name);
        const std::string path = refused.path(site_);
        const std::string activityID = Common::NewUuidAsStringLower();
        const std::optional<QuarantineCtl::Issue> result = site_.PostQuarantine(path, activityID);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->status, refused.status);
        EXPECT_EQ(result->message, refused.messageStart + path + "'");

        const Rows audit =
            site_.Query("SELECT request_typeid, request, status, status_message FROM audit ORDER BY id;");
        ASSERT_EQ(audit.size(), ++audited);
        EXPECT_EQ(audit.back()[0], "QUARANTINE");
        EXPECT_NE(audit.back()[1].find("\"task_id\":\"" + activityID + "\""), std::string::npos)
            << audit.back()[1];
        EXPECT_EQ(audit.back()[2], std::to_string(refused.status));
        EXPECT_EQ(audit.back()[3], QuarantineCtl::DescribeIssue(*result));
    }
    // Nothing was stored for a launch, and no file was touched.
    EXPECT_TRUE(site_.Query("SELECT * FROM requests;").empty());
    EXPECT_TRUE(site_.Query("SELECT * FROM activities;").empty());
    EXPECT_TRUE(E2e::Exists(site_.SamplesPath() + "/relative.bin"));
    EXPECT_TRUE(E2e::Exists(site_.SamplesPath() + "/target.bin"));
    EXPECT_TRUE(E2e::FilesIn(site_.DataPath()).empty());
}

// The order separates the two causes: the bad ID is posted while the policy still holds, and the
// missing policy is met with a good ID.
TEST_F(QuarantineEndToEndTest, PostsAreRefusedWithoutAPolicyAndWithABadTaskID) {
    const std::string file = site_.Sample("kept.bin", "content");
    // value_or() turns an unexpected success into a default issue, so the comparison can be made
    // without reading an empty optional.
    EXPECT_EQ(site_.PostQuarantine(file, "not-a-uuid").value_or(QuarantineCtl::Issue{}).status,
              QUARANTINE_STATUS_ERROR_INTERNAL);
    EXPECT_FALSE(site_.RevokePolicy());
    const std::optional<QuarantineCtl::Issue> refused = site_.PostQuarantine(file, Common::NewUuidAsStringLower());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, QUARANTINE_STATUS_ERROR_NOT_ALLOWED);
    EXPECT_EQ(refused->message, "Not allowed: policy not applied");
    EXPECT_TRUE(QuarantineCtl::IsPolicyNotApplied(*refused));
    // One row for each refusal, in posting order: 3 for the bad ID, then 5 for the missing policy.
    EXPECT_EQ(site_.Query("SELECT status FROM audit ORDER BY id;"), (Rows{{"3"}, {"5"}}));
    EXPECT_TRUE(site_.Query("SELECT * FROM requests;").empty());
    EXPECT_EQ(E2e::ReadFile(file), "content");
}

// The missing file stands in the middle, so a batch that stopped at the first error would leave
// the last file without a success.
TEST_F(QuarantineEndToEndTest, ABadFileAmongGoodOnesLosesNothing) {
    const std::string first = site_.Sample("first.bin", E2e::PseudoRandomBytes(5000, 1));
    const std::string second = site_.Sample("second.bin", E2e::PseudoRandomBytes(5000, 2));
    const std::vector<QuarantineCtl::TaskOutcome> outcomes =
        site_.QuarantineFiles({first, site_.SamplesPath() + "/missing.bin", second});
    // Outcomes keep the order of the input, and a file refused at posting still has its place
    // among them.
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].status, QUARANTINE_STATUS_SUCCESS);
    EXPECT_EQ(outcomes[1].status, QUARANTINE_STATUS_ERROR_NOT_FOUND);
    EXPECT_EQ(outcomes[2].status, QUARANTINE_STATUS_SUCCESS);
    // Index 0 was made with seed 1 and index 2 with seed 2; the same size and seed give the same
    // bytes again, so the expected content is regenerated.
    for (size_t index : {0u, 2u}) {
        ASSERT_TRUE(outcomes[index].archiveID.has_value());
        EXPECT_TRUE(
            E2e::SameContent(E2e::ReadArchiveEntry(site_.ArchivePath(*outcomes[index].archiveID), "data"),
                             E2e::PseudoRandomBytes(5000, index == 0 ? 1 : 2)));
    }
    EXPECT_EQ(site_.Statistics(), 2u);
    EXPECT_EQ(site_.Query("SELECT count(*) FROM audit;"), (Rows{{"1"}}));
}

TEST_F(QuarantineEndToEndTest, ARunningNativeExecutableIsKilledAndReported) {
    // A private copy is run, so that the process to be killed is the one whose image is the
    // sample.
    const std::string program = site_.Sample("sleeper", E2e::ReadFile("/bin/sleep"));
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    pid_t child = 0;
    // posix_spawn takes non-const pointers but does not change the strings. The 600 seconds keep
    // the child alive until the quarantine meets it.
    char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>("600"), nullptr};
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ), 0);

    const std::vector<QuarantineCtl::TaskOutcome> outcomes = site_.QuarantineFiles({program}, "Trojan");
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_EQ(outcomes[0].status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(outcomes[0]);

    int status = 0;
    // The child stays unreaped until this call, so its process ID can't be reused before then. Had
    // it not been killed, the wait would last until the sleep ended and the signal check would
    // fail.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_EQ(outcomes[0].killedProcesses.size(), 1u);
    EXPECT_EQ(outcomes[0].killedProcesses[0].processID, static_cast<uint32_t>(child));
    // The reported path is the one the program had before it was moved into the archive.
    EXPECT_EQ(outcomes[0].killedProcesses[0].imagePath, program);

    EXPECT_FALSE(E2e::Exists(program));
    const Json::Value meta = QuarantineCtl::ReadArchiveMeta(site_.ArchivePath(*outcomes[0].archiveID));
    // Tests one bit only, since other attribute bits may be set as well.
    EXPECT_NE(meta["attributes"].asUInt64() & NATIVE_EXECUTABLE, 0u);
    EXPECT_TRUE(E2e::SameContent(E2e::ReadArchiveEntry(site_.ArchivePath(*outcomes[0].archiveID), "data"),
                                 E2e::ReadFile("/bin/sleep")));
}

}  // namespace
