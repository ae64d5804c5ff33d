#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/archive_file.h"
#include "e2e_support.h"
#include "testsupport/other_user.h"
#include "tool_run.h"

namespace {

using E2e::Rows;
using QuarantineCtl::TaskKind;
using QuarantineCtl::TaskOutcome;

// Begins with a running service and a policy, because the tests need to quarantine a file before
// they can restore one.
class RestoreEndToEndTest : public ::testing::Test {
protected:
    RestoreEndToEndTest() {
        site_.Start();
        EXPECT_FALSE(site_.ApplyPolicy(3600));
    }

    // Returns the archive ID, or an empty string if the quarantine failed. The at(0) call throws
    // on an empty result, which makes the plain indexing after it valid.
    std::string QuarantineSample(const std::string& name, const std::string& content) {
        const std::vector<TaskOutcome> outcomes = site_.QuarantineFiles({site_.Sample(name, content)});
        EXPECT_EQ(outcomes.at(0).status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(outcomes[0]);
        return outcomes[0].archiveID.value_or("");
    }
    // Without a location the file goes back to where it came from. A percents pointer, if given,
    // collects the progress reports.
    TaskOutcome Restore(const std::string& archiveID, const std::optional<std::string>& location,
                        std::vector<unsigned>* percents = nullptr) {
        return site_.RunArchiveTask(TaskKind::Restore, archiveID, location, percents);
    }
    TaskOutcome Delete(const std::string& archiveID) { return site_.RunArchiveTask(TaskKind::Delete, archiveID); }
    // The cleanset's answer for a file with the digests of its archive.
    int32_t IsRestored(const std::string& file, const Json::Value& meta) {
        // The request holds bare pointers, so the digests are kept in named strings that live
        // until the call is over.
        const std::string md5 = meta["md5"].asString();
        const std::string sha1 = meta["sha1"].asString();
        const std::string sha256 = meta["sha256"].asString();
        const _QuarantineCleansetRequest request{file.c_str(), md5.c_str(), sha1.c_str(), sha256.c_str()};
        return site_.Cleanset().is_file_restored_from_quarantine(&site_.Cleanset(), &request);
    }

    E2e::Installation site_;
};

TEST_F(RestoreEndToEndTest, AQuarantinedFileComesBackAndIsRemembered) {
    const std::string content = E2e::PseudoRandomBytes(700000, 9);
    const std::string file = site_.SamplesPath() + "/sample.bin";
    E2e::WriteFile(file, content);
    // An unusual mode on purpose: a file merely created anew would hardly get 0604, so finding it
    // later shows that the mode was restored.
    ASSERT_EQ(::chmod(file.c_str(), 0604), 0);
    // Stores the four letters without a terminating zero; the zero-filled buffer used for reading
    // them back supplies it.
    ASSERT_EQ(setxattr(file.c_str(), "user.note", "kept", 4, 0), 0);
    const std::string archiveID = site_.QuarantineFiles({file}).at(0).archiveID.value_or("");
    ASSERT_FALSE(E2e::Exists(file));
    // Read before the restore, because the archive is removed by it and the digests are needed
    // afterwards.
    const Json::Value meta = QuarantineCtl::ReadArchiveMeta(site_.ArchivePath(archiveID));

    std::vector<unsigned> percents;
    const TaskOutcome restored = Restore(archiveID, std::nullopt, &percents);
    ASSERT_EQ(restored.status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(restored);
    EXPECT_TRUE(E2e::SameContent(E2e::ReadFile(file), content));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    char note[8] = {};
    EXPECT_EQ(getxattr(file.c_str(), "user.note", note, sizeof note), 4);
    EXPECT_EQ(std::string(note), "kept");
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));

    // The archive is gone, the history says restored, the cleanset remembers the file.
    EXPECT_TRUE(E2e::FilesIn(site_.DataPath()).empty());
    // The history row outlives the archive; the row in archives does not.
    EXPECT_EQ(site_.Query("SELECT state FROM archives_history WHERE archive_id='" + archiveID + "';"),
              (Rows{{"2"}}));
    EXPECT_TRUE(site_.Query("SELECT * FROM archives;").empty());
    EXPECT_EQ(site_.Query("SELECT name, state, status FROM activities WHERE name='RESTORE';"),
              (Rows{{"RESTORE", "3", "0"}}));
    // The entry ties the restored path to the digest from the archive and carries a lifetime of
    // 600.
    EXPECT_EQ(site_.Query("SELECT path, md5, ttl FROM cleanset;"), (Rows{{file, meta["md5"].asString(), "600"}}));
    EXPECT_EQ(IsRestored(file, meta), 1);

    // The cleanset is read again at the next start.
    site_.Start();
    EXPECT_EQ(IsRestored(file, meta), 1);
}

TEST_F(RestoreEndToEndTest, ToAnotherDirectoryTheOriginalPlaceStaysEmpty) {
    const std::string archiveID = QuarantineSample("moved.txt", "moved content");
    // Outside the state directory, where nothing may be restored.
    const TestSupport::TempDir elsewhere;
    const std::string other = elsewhere / "restored";
    ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
    ASSERT_EQ(Restore(archiveID, other).status, QUARANTINE_STATUS_SUCCESS);
    EXPECT_EQ(E2e::ReadFile(other + "/moved.txt"), "moved content");
    EXPECT_FALSE(E2e::Exists(site_.SamplesPath() + "/moved.txt"));
}

// Each case is refused for one reason only, and all of them run against the same archive, which
// must still be usable for the deletion at the end.
TEST_F(RestoreEndToEndTest, RefusalsChangeNothing) {
    const std::string archiveID = QuarantineSample("kept.txt", "kept");
    // Takes the original place again after the quarantine, so a restore there would have to
    // overwrite a newer file.
    E2e::WriteFile(site_.SamplesPath() + "/kept.txt", "new file");
    // Well formed but never given to an archive, so it is the lookup that fails and not the form
    // of the ID.
    const std::string unknown = "6f1c0f57-2d55-4c59-9d0e-2b0c6f0d6f11";
    struct Case {
        const char* name;
        std::string archiveID;
        std::optional<std::string> location;
        int32_t status;
        std::string message;
    };
    const Case cases[] = {
        {"destination exists", archiveID, std::nullopt, QUARANTINE_STATUS_ERROR_FILE_ALREADY_EXIST,
         "Destination file already exists: '" + site_.SamplesPath() + "/kept.txt'"},
        {"unknown ID", unknown, std::nullopt, QUARANTINE_STATUS_ERROR_ARCHIVE_UNKNOWN,
         "Got unknown archive ID: '" + unknown + "'"},
        {"not a full path", archiveID, std::string("restored"), QUARANTINE_STATUS_ERROR_BAD_PATH,
         "Not a full path: 'restored'"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The location only matters in the third case; the first two go to the original place.
        const TaskOutcome result = Restore(test.archiveID, test.location);
        EXPECT_EQ(result.status, test.status);
        EXPECT_EQ(E2e::IssueMessage(result), test.message);
    }
    EXPECT_EQ(E2e::ReadFile(site_.SamplesPath() + "/kept.txt"), "new file");
    EXPECT_EQ(E2e::FilesIn(site_.DataPath()), std::vector<std::string>{archiveID + ".zip"});
    // The refusals come before an activity is created, so they show up only as the three audit
    // rows.
    EXPECT_EQ(site_.Query("SELECT count(*) FROM activities WHERE name='RESTORE';"), (Rows{{"0"}}));
    EXPECT_EQ(site_.Query("SELECT count(*) FROM audit WHERE request_typeid='RESTORE';"), (Rows{{"3"}}));

    // Deleted, it cannot be restored any more.
    ASSERT_EQ(Delete(archiveID).status, QUARANTINE_STATUS_SUCCESS);
    EXPECT_TRUE(E2e::FilesIn(site_.DataPath()).empty());
    // Another directory is named because the original place is still occupied, which could cause a
    // refusal of its own.
    const TaskOutcome gone = Restore(archiveID, site_.Home());
    // A deleted archive is told apart from one that never existed: the same call with an unknown
    // ID gives QUARANTINE_STATUS_ERROR_ARCHIVE_UNKNOWN.
    EXPECT_EQ(gone.status, QUARANTINE_STATUS_ERROR_NO_ARCHIVE);
    EXPECT_EQ(E2e::IssueMessage(gone), "Archive with ID '" + archiveID + "' has already been deleted");
}

// quarantinectl as root, beside a user who owns the quarantined file's directory.
class RestoreToolTest : public ::testing::Test {
protected:
    std::string Home() const { return scratch_ / "state"; }
    std::string QuarantineFile(const std::string& path) {
        const ToolRun run = RunTool(Home(), {"quarantine", path, "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.status == 0 ? JsonLines(run.out).at(0)["archive"].asString() : std::string();
    }
    bool ArchiveKept(const std::string& archiveID) {
        return RunTool(Home(), {"info", archiveID}).status == 0 && E2e::Exists(Home() + "/archives/" + archiveID + ".zip");
    }

    TestSupport::TempDir scratch_;
};

TEST_F(RestoreToolTest, NothingIsWrittenThroughALinkOrIntoAnotherUsersDirectory) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to act as another user";
    }
    using TestSupport::kOtherUser;
    ASSERT_EQ(::chmod(scratch_.Path().c_str(), 0711), 0);
    const std::string rootOnly = scratch_ / "rootonly";
    ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
    const std::string home = scratch_ / "home";
    const std::string directory = home + "/d";
    ASSERT_TRUE(TestSupport::MakeOtherUsersDirectory(home));
    ASSERT_TRUE(TestSupport::MakeOtherUsersDirectory(directory));
    const std::string original = directory + "/evil.sh";
    E2e::WriteFile(original, "#!/bin/sh\n");
    ASSERT_EQ(::chown(original.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chmod(original.c_str(), 0755), 0);
    const std::string archiveID = QuarantineFile(original);
    ASSERT_FALSE(archiveID.empty());
    ASSERT_TRUE(TestSupport::SwapForLinkAsOtherUser(directory, rootOnly));
    const std::string link = home + "/link";
    ASSERT_TRUE(TestSupport::AsOtherUser([&] { return ::symlink(rootOnly.c_str(), link.c_str()) == 0; }));
    const std::string foreign = scratch_ / "foreign";
    ASSERT_EQ(::mkdir(foreign.c_str(), 0755), 0);
    ASSERT_EQ(::chown(foreign.c_str(), kOtherUser - 1, kOtherUser - 1), 0);

    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {"to its place, swapped for a link", {"restore", archiveID},
         "ErrorNotAllowed: Not allowed: the path of location '" + directory + "' has a symbolic link in it"},
        {"--to a path with a link", {"restore", archiveID, "--to", link},
         "ErrorNotAllowed: Not allowed: the path of location '" + link + "' has a symbolic link in it"},
        {"--to a directory of another user", {"restore", archiveID, "--to", foreign},
         "ErrorNotAllowed: Restore error on file '" + foreign +
             "/evil.sh', driver error: 18; its directory belongs to another user than root and the file's owner; "
             "nothing was written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun refused = RunTool(Home(), c.arguments);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(Contains(refused.err, c.error)) << refused.err;
        EXPECT_TRUE(E2e::FilesIn(rootOnly).empty());
        EXPECT_TRUE(E2e::FilesIn(foreign).empty());
        EXPECT_TRUE(ArchiveKept(archiveID));
    }
    // The file's own directory, reached through no link, takes it.
    const ToolRun restored = RunTool(Home(), {"restore", archiveID, "--to", directory + ".real"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    struct stat st {};
    ASSERT_EQ(::stat((directory + ".real/evil.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
}

// tmpfs holds large attribute values; most disk file systems keep one block of them.
TEST_F(RestoreToolTest, AnAttributeTheDestinationCannotHoldFailsUnlessLeftOut) {
    const TestSupport::TempDir tmpfs("/dev/shm");
    const std::string original = tmpfs / "tagged.bin";
    E2e::WriteFile(original, "tagged");
    const std::string value = E2e::PseudoRandomBytes(60 << 10, 2);
    if (::setxattr(original.c_str(), "user.big", value.data(), value.size(), 0) != 0) {
        GTEST_SKIP() << "/dev/shm takes no 60 KiB attribute value here";
    }
    const std::string destination = scratch_ / "disk";
    ASSERT_EQ(::mkdir(destination.c_str(), 0755), 0);
    if (::setxattr(destination.c_str(), "user.big", value.data(), value.size(), 0) == 0) {
        GTEST_SKIP() << "the test directory's file system holds a 60 KiB attribute value";
    }
    const std::string archiveID = QuarantineFile(original);

    const ToolRun refused = RunTool(Home(), {"restore", archiveID, "--to", destination});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(Contains(refused.err, "extended attribute 'user.big' (61440 bytes) not restored; restore without "
                                      "extended attributes to leave them out"))
        << refused.err;
    EXPECT_TRUE(E2e::FilesIn(destination).empty());
    EXPECT_TRUE(ArchiveKept(archiveID));

    const ToolRun restored = RunTool(Home(), {"restore", archiveID, "--to", destination, "--no-xattrs"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(E2e::ReadFile(destination + "/tagged.bin"), "tagged");
    EXPECT_LT(::getxattr((destination + "/tagged.bin").c_str(), "user.big", nullptr, 0), 0);
    EXPECT_FALSE(E2e::Exists(Home() + "/archives/" + archiveID + ".zip"));
}

}  // namespace
