/*
 * Drives restores end to end against a running backend: a sample file is quarantined, a restore is
 * posted under a new task ID, the task is launched, and the outcome is read back from disk, the
 * archive directory and the database. Posting and running are separate steps, so several tests
 * change the file system, the archive or its history between them to show that a check passed at
 * posting is made again by the task. A successful restore removes the archive, closes its history
 * entry and records the file in the cleanset. A refused, failed or cancelled one must leave the
 * archive in place and no partial file at the destination. The fixture holds the helpers for these
 * steps, and the directories under dir_ and the database are shared by the rounds of a test's
 * loop.
 */
#include "restore_from_quarantine/restore_from_quarantine.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive_rewrite_support.h"
#include "common/str_conv.h"
#include "common/string_utils.h"
#include "data_bus_test_support.h"
#include "testsupport/other_user.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task_requests.h"

namespace Quarantine::Testing {
namespace {

using TestSupport::PseudoRandomBytes;
using TestSupport::ReadFile;

// Names in a directory, sorted; temporary files of a restore would show here.
std::vector<std::string> Listing(const std::string& directory) {
    // A directory that can't be opened gives the same empty list as one with no entries, so an
    // emptiness check alone does not prove that the directory exists.
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    // readdir returns entries in no fixed order; sorting lets callers compare with a literal
    // vector.
    std::sort(names.begin(), names.end());
    return names;
}

// Any failure of getxattr gives "(none)", be it a missing attribute or a missing file. The buffer
// of 65536 bytes is the largest value Linux allows, and the string is cut to the returned size
// rather than at a NUL, so binary values compare byte for byte.
std::string Xattr(const std::string& path, const std::string& name) {
    std::string value(65536, '\0');
    const ssize_t size = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) {
        return "(none)";
    }
    value.resize(static_cast<size_t>(size));
    return value;
}

// Fixture for restores on top of the data bus fixture. Its helpers split a restore into posting
// and running, so that a test can step in between; Restore joins the two for tests that need no
// such gap.
class RestoreFromQuarantineTest : public DataBusTest {
protected:
    // The first policy number is how long archives are kept, the second the ttl stored with
    // cleanset rows. The first is large here, so no retention deletion gets in the way of a test;
    // the retention test applies 1 instead.
    RestoreFromQuarantineTest() {
        ::mkdir((dir_ / "elsewhere").c_str(), 0755);
        Start();
        ApplyPolicy(86400, 600);
    }

    // Only posts: nothing is restored until Run launches the same task ID. A null location asks
    // for the file's original directory. The result is returned unchecked, because many tests
    // expect a refusal here.
    StatusResult PostRestore(const std::string& taskID, const std::string& archiveID,
                             const std::optional<std::string>& location = std::nullopt) {
        return Backend().PostTaskToRestoreFromQuarantine(taskID, RestoreRequest{archiveID, location});
    }
    // Launches a posted task and waits for its end.
    std::shared_ptr<RecordingCompletion> Run(const std::string& taskID,
                                             std::shared_ptr<RecordingCompletion> completion = nullptr) {
        // A caller passes its own completion when it has to set callbacks before the launch;
        // otherwise a fresh one is made, so results of two runs never mix.
        if (!completion) {
            completion = std::make_shared<RecordingCompletion>();
        }
        // These checks are EXPECT and not ASSERT because gtest's fatal assertions need a function
        // returning void. A failed launch is therefore reported, but the wait below is still
        // entered.
        const LaunchResult launched = Backend().LaunchTask(taskID, completion);
        EXPECT_EQ(launched.status, StatusCode::Success) << launched.error.ToCompactString();
        EXPECT_TRUE(completion->WaitCompleted());
        return completion;
    }
    // Posts and runs a restore that must be accepted; returns how it ended.
    std::shared_ptr<RecordingCompletion> Restore(const std::string& archiveID,
                                                 const std::optional<std::string>& location = std::nullopt) {
        // A new task ID for every call lets one archive be restored again after a failed attempt
        // without clashing with the earlier task.
        const std::string taskID = Common::NewUuidAsStringLower();
        const StatusResult posted = PostRestore(taskID, archiveID, location);
        EXPECT_EQ(posted.status, StatusCode::Success) << posted.error.ToCompactString();
        return Run(taskID);
    }
    // The ID is put into the path as it is, so it must be spelled the way Quarantine returned it,
    // not in capitals.
    std::string Zip(const std::string& archiveID) const { return config_.dataPath + "/" + archiveID + ".zip"; }
    // Reads the history row straight from the database, not through the backend. Value gives
    // "(none)" when there is no row, which has to be caught before std::stoi, since that throws on
    // text without a number.
    ArchiveState State(const std::string& archiveID) {
        const std::string value =
            Database().Value("SELECT state FROM archives_history WHERE archive_id=" + Quoted(archiveID));
        return value == "(none)" ? ArchiveState::Unknown : static_cast<ArchiveState>(std::stoi(value));
    }
    // Takes the hashes from info that was read from the archive earlier: after a successful
    // restore the zip is gone and can't be asked any more.
    CleansetStatusRequest CleansetRequest(const std::string& path, const Core::ArchiveInfo& info) const {
        return CleansetStatusRequest{path, info.md5, info.sha1, info.sha256};
    }
};

// Checks the whole round trip of a file's metadata, with the original place and another directory
// as targets. The state before quarantine is taken from stat and compared with stat after the
// restore, so the expected values are what the file system really stored.
TEST_F(RestoreFromQuarantineTest, FileComesBackWithContentModeOwnerTimesAndAttributes) {
    struct Case {
        const char* name;
        bool elsewhere;
        // Permission bits including the special ones: 07755 is setuid, setgid and sticky together
        // with 0755.
        mode_t mode;
    };
    const Case cases[] = {
        {"to its place", false, 0640},
        {"to another directory", true, 0751},
        {"with setuid, setgid and sticky bits", false, 07755},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The index comes from pointer arithmetic, so the loop variable must stay a reference into
        // cases; with a copy the subtraction would be meaningless. The rounds use sample-0.bin to
        // sample-2.bin.
        const std::string name = std::string("sample-") + std::to_string(&test - cases) + ".bin";
        const std::string original = NewFile(name);
        const std::string content = PseudoRandomBytes(300000, 7);
        WriteFile(original, content);
        ASSERT_EQ(setxattr(original.c_str(), "user.origin", "download", 8, 0), 0);
        // The length is given explicitly because the value starts with a NUL byte, at which a
        // plain C string would end. This shows that attribute values are kept as bytes and not as
        // text.
        const std::string binary("\0\x01\xff\x7f", 4);
        ASSERT_EQ(setxattr(original.c_str(), "user.blob", binary.data(), binary.size(), 0), 0);
        // Only root may give a file away. The owner is changed before the mode, because on Linux
        // chown clears the setuid and setgid bits of an executable file and the third case would
        // lose them.
        if (geteuid() == 0) {
            ASSERT_EQ(chown(original.c_str(), 1234, 5678), 0);
        }
        ASSERT_EQ(chmod(original.c_str(), test.mode), 0);
        // The first entry is the access time, the second the modification time. The odd
        // nanoseconds reveal a restore that keeps whole seconds only. This comes after the content
        // is written, since writing would set the modification time anew. The access time is not
        // compared later, as reading the file may change it.
        const timespec times[2] = {{1600000000, 0}, {1500000000, 123456789}};
        ASSERT_EQ(utimensat(AT_FDCWD, original.c_str(), times, 0), 0);
        struct stat before {};
        ASSERT_EQ(stat(original.c_str(), &before), 0);

        const std::string archiveID = Quarantine(original);
        ASSERT_FALSE(Exists(original));
        // Must be read before the restore, which deletes the zip; the hashes are needed at the end
        // for the cleanset query.
        const Core::ArchiveInfo info = Core::ReadArchiveInfo(Zip(archiveID));
        const std::string destination =
            test.elsewhere ? dir_ / ("elsewhere/" + name) : original;
        const auto completion =
            Restore(archiveID, test.elsewhere ? std::optional<std::string>(dir_ / "elsewhere") : std::nullopt);
        ASSERT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();

        EXPECT_EQ(ReadFile(destination), content);
        struct stat after {};
        ASSERT_EQ(stat(destination.c_str(), &after), 0);
        // Compares the full st_mode, so the file type and the special bits count as well as the
        // permissions. On failure both values are printed in octal.
        EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << after.st_mode << " " << before.st_mode;
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(Xattr(destination, "user.origin"), "download");
        EXPECT_EQ(Xattr(destination, "user.blob"), binary);
        // Nothing but the file itself was left in the directory.
        EXPECT_EQ(Listing(Common::GetDirectoryName(destination)), std::vector<std::string>{name});

        // From here on the bookkeeping of a finished restore is checked: the zip is deleted, the
        // history row stays but is marked restored, and the row in archives is gone.
        EXPECT_FALSE(Exists(Zip(archiveID)));
        EXPECT_EQ(State(archiveID), ArchiveState::Restored);
        EXPECT_EQ(Database().Value("SELECT COUNT(*) FROM archives WHERE archive=" + Quoted(archiveID)), "0");
        // The cleanset is asked with the path where the file now lies, which in the second case is
        // not the path it was quarantined from.
        EXPECT_EQ(Backend().IsFileRestoredFromQuarantine(CleansetRequest(destination, info)), 1);
        // Clears the directory for the next round, whose listing must hold exactly one name.
        ASSERT_EQ(unlink(destination.c_str()), 0);
    }
}

// An off-by-one in a copy loop shows at the edges of a block, so the sizes sit just below, at and
// just above 65536, with an empty file, a single byte and an exact multiple (3 * 65536 = 196608)
// besides.
TEST_F(RestoreFromQuarantineTest, ContentAtBufferBoundariesRoundTrips) {
    for (const size_t size : {0u, 1u, 65535u, 65536u, 65537u, 3u * 65536u}) {
        SCOPED_TRACE(size);
        const std::string original = NewFile("size-" + std::to_string(size));
        const std::string content = PseudoRandomBytes(size, 11);
        WriteFile(original, content);
        const auto completion = Restore(Quarantine(original));
        ASSERT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();
        EXPECT_EQ(ReadFile(original), content);
    }
}

// The sizes gather around powers of two, where padding or length fields of a stored record are
// most likely to go wrong. They end at 4000, below the 4096 bytes of a common file system block,
// so that ordinary disk file systems can hold the value.
TEST_F(RestoreFromQuarantineTest, AttributeRecordsOfManySizesRoundTrip) {
    for (const size_t size : {1u, 2u, 15u, 16u, 17u, 255u, 256u, 511u, 1000u, 1023u, 1024u, 1025u, 1033u, 2047u,
                              2048u, 3000u, 4000u}) {
        SCOPED_TRACE(size);
        const std::string original = NewFile("xattr-" + std::to_string(size));
        WriteFile(original, "content " + std::to_string(size));
        // The size is also the seed, so each round has different bytes and a value left from
        // another round could not pass.
        const std::string value = PseudoRandomBytes(size, static_cast<uint32_t>(size));
        ASSERT_EQ(setxattr(original.c_str(), "user.value", value.data(), value.size(), 0), 0) << strerror(errno);
        const std::string archiveID = Quarantine(original);
        const auto completion = Restore(archiveID);
        // Not fatal, so one failing size does not hide the results of the sizes after it.
        EXPECT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();
        EXPECT_EQ(ReadFile(original), "content " + std::to_string(size));
        EXPECT_EQ(Xattr(original, "user.value"), value);
    }
}

// Follows one path through two rounds of quarantine and restore. The cleanset entry has to survive
// both a restart and a second quarantine of the file, and the second restore must not add another
// row.
TEST_F(RestoreFromQuarantineTest, RestoredFileStaysInTheCleansetAcrossARestartAndCanBeQuarantinedAgain) {
    const std::string original = NewFile("tool.bin");
    const std::string archiveID = Quarantine(original);
    const Core::ArchiveInfo info = Core::ReadArchiveInfo(Zip(archiveID));
    ASSERT_EQ(Restore(archiveID)->Status(), StatusCode::Success);
    EXPECT_TRUE(log_.Has("0 Cache the fact that file '" + original + "' is restored from quarantine"));
    // Value joins the columns with "|". The trailing 600 is the second number that the fixture
    // gave to ApplyPolicy.
    EXPECT_EQ(Database().Value("SELECT md5,sha1,sha256,path,ttl FROM cleanset"),
              info.md5 + "|" + info.sha1 + "|" + info.sha256 + "|" + original + "|600");

    // After the restart the answer can't come from the memory of the earlier backend, only from
    // what was stored.
    Restart();
    EXPECT_EQ(Backend().IsFileRestoredFromQuarantine(CleansetRequest(original, info)), 1);
    // The detection components ask first; the backend itself quarantines what it is asked to.
    const std::string second = Quarantine(original);
    EXPECT_NE(second, archiveID);
    EXPECT_EQ(Backend().IsFileRestoredFromQuarantine(CleansetRequest(original, info)), 1);
    ASSERT_EQ(Restore(second)->Status(), StatusCode::Success);
    // Same path and same content as the first time, so the count stays at 1 instead of growing
    // with each restore.
    EXPECT_EQ(Database().Value("SELECT COUNT(*) FROM cleanset"), "1");
}

// Two moments are covered: the file is there when the restore is posted, and it appears after a
// posting that was accepted. Both give the same status, and in the second the newcomer's content
// must be untouched.
TEST_F(RestoreFromQuarantineTest, FileAtTheDestinationIsNeverReplaced) {
    const std::string original = NewFile("report.txt");
    const std::string archiveID = Quarantine(original);

    // At posting.
    WriteFile(original, "a new file of the same name");
    const std::string refused = Common::NewUuidAsStringLower();
    const StatusResult posted = PostRestore(refused, archiveID);
    EXPECT_EQ(posted.status, StatusCode::ErrorFileAlreadyExist);
    EXPECT_EQ(posted.error.ToCompactString(), "Destination file already exists: '" + original + "'");
    std::string location;
    // The path is also carried as a separate field of the error, so a caller need not cut it out
    // of the message text.
    EXPECT_TRUE(Common::LookupErrorStringField(posted.error, ERROR_TAG_LOCATION, location));
    EXPECT_EQ(location, original);
    // A refused posting creates no activity, yet it is written to the audit with the request and
    // the resulting status.
    EXPECT_EQ(Database().Value("SELECT COUNT(*) FROM activities WHERE activity_id=" + Quoted(refused)), "0");
    EXPECT_EQ(Database().Value("SELECT request_typeid,request,status FROM audit"),
              "RESTORE|{\"archive_id\":\"" + archiveID + "\",\"location\":null,\"task_id\":\"" + refused +
                  "\"}|" + std::to_string(static_cast<int>(StatusCode::ErrorFileAlreadyExist)));

    // When the file appears between posting and running.
    ASSERT_EQ(unlink(original.c_str()), 0);
    const std::string taskID = Common::NewUuidAsStringLower();
    ASSERT_EQ(PostRestore(taskID, archiveID).status, StatusCode::Success);
    // Written after the posting succeeded, so only the task's own check can notice it. Run then
    // has to end with an error while leaving this file alone.
    WriteFile(original, "appeared meanwhile");
    const auto completion = Run(taskID);
    EXPECT_EQ(completion->Status(), StatusCode::ErrorFileAlreadyExist) << completion->ErrorText();
    EXPECT_EQ(ReadFile(original), "appeared meanwhile");
    // The single name also shows that no temporary file of the failed restore remained beside it.
    EXPECT_EQ(Listing(dir_ / "files"), std::vector<std::string>{"report.txt"});
    EXPECT_TRUE(Exists(Zip(archiveID)));
    EXPECT_EQ(State(archiveID), ArchiveState::Quarantined);
}

// Takes the archive away in different ways and compares what a waiting task reports with what a
// new posting reports. The zip is deleted in every round; the history row decides which reason is
// given.
TEST_F(RestoreFromQuarantineTest, ArchivesThatAreGoneOrUnknownAreRefusedAtPostingAndWhenRunning) {
    struct Case {
        const char* name;
        int state;  // set in the history; 0: the history row is removed
        bool zipStays;
        StatusCode atPosting;
        StatusCode whenRunning;
        std::string message;  // with "{id}" for the archive ID
    };
    // The last row is the one where the two moments differ: history still says quarantined, but
    // the zip is missing. Posting answers ErrorNoArchive and names the zip, while the task answers
    // ErrorArchiveUnknown.
    const Case cases[] = {
        {"restored", 2, false, StatusCode::ErrorNoArchive, StatusCode::ErrorNoArchive,
         "Archive with ID '{id}' has already been restored"},
        {"deleted", 3, false, StatusCode::ErrorNoArchive, StatusCode::ErrorNoArchive,
         "Archive with ID '{id}' has already been deleted"},
        {"deleted by retention", 4, false, StatusCode::ErrorNoArchive, StatusCode::ErrorNoArchive,
         "Archive ID '{id}' has already been deleted by retention schedule"},
        {"unknown", 0, false, StatusCode::ErrorArchiveUnknown, StatusCode::ErrorArchiveUnknown,
         "Got unknown archive ID: '{id}'"},
        {"quarantined without its file", 1, false, StatusCode::ErrorNoArchive, StatusCode::ErrorArchiveUnknown,
         "Archive '{id}.zip' with quarantined sample not found"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string archiveID = Quarantine(NewFile(std::string(test.name) + ".bin"));
        // Fills in the ID, which is known only after Quarantine has run. With the ID abc, "Archive
        // '{id}.zip' with quarantined sample not found" becomes "Archive 'abc.zip' with
        // quarantined sample not found".
        auto replaceID = [&archiveID](std::string text) {
            return Common::ReplaceAll(std::move(text), "{id}", archiveID);
        };
        // First while running: the archive goes between posting and launching.
        const std::string taskID = Common::NewUuidAsStringLower();
        // Must succeed while the archive is still whole; the changes below then happen behind the
        // back of the accepted task.
        ASSERT_EQ(PostRestore(taskID, archiveID).status, StatusCode::Success);
        ASSERT_EQ(unlink(Zip(archiveID).c_str()), 0);
        if (test.state == 0) {
            Database().Execute("DELETE FROM archives_history WHERE archive_id=" + Quoted(archiveID));
        } else {
            Database().Execute("UPDATE archives_history SET state=" + std::to_string(test.state) +
                               " WHERE archive_id=" + Quoted(archiveID));
        }
        const auto completion = Run(taskID);
        EXPECT_EQ(completion->Status(), test.whenRunning);
        if (test.state != 1) {
            EXPECT_EQ(completion->ErrorText(), replaceID(test.message));
        } else {
            // The task finds neither the file nor a closed history entry.
            EXPECT_EQ(completion->ErrorText(), replaceID("Got unknown archive ID: '{id}'"));
        }
        // A second posting for the same archive under a new task ID, now that the history and the
        // zip are already changed.
        const StatusResult posted = PostRestore(Common::NewUuidAsStringLower(), archiveID);
        EXPECT_EQ(posted.status, test.atPosting);
        EXPECT_EQ(posted.error.ToCompactString(), replaceID(test.message));
    }
}

// The opposite of the unknown case above: here the history row is missing but the zip exists, and
// that is enough to restore. The second half uses an archive with its history intact, because the
// refusal "already been restored" is drawn from that history.
TEST_F(RestoreFromQuarantineTest, ArchiveFileWithoutHistoryIsRestorableAndSecondRestoreIsRefused) {
    const std::string original = NewFile("orphan.bin");
    const std::string archiveID = Quarantine(original);
    Database().Execute("DELETE FROM archives_history WHERE archive_id=" + Quoted(archiveID));
    ASSERT_EQ(Restore(archiveID)->Status(), StatusCode::Success);
    EXPECT_TRUE(Exists(original));

    const std::string quarantined = NewFile("again.bin");
    const std::string second = Quarantine(quarantined);
    ASSERT_EQ(Restore(second)->Status(), StatusCode::Success);
    const StatusResult posted = PostRestore(Common::NewUuidAsStringLower(), second);
    EXPECT_EQ(posted.status, StatusCode::ErrorNoArchive);
    EXPECT_EQ(posted.error.ToCompactString(), "Archive with ID '" + second + "' has already been restored");
}

// Every location here is refused at posting, each with its own message. One archive serves all the
// cases, since a refusal leaves it as it was.
TEST_F(RestoreFromQuarantineTest, DestinationDirectoryIsChecked) {
    const std::string archiveID = Quarantine(NewFile("doc.txt"));
    ::mkdir((dir_ / "readonly").c_str(), 0555);
    ::mkdir(config_.uploadsCachePath.c_str(), 0755);
    ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), (dir_ / "link").c_str()), 0);
    // The message names the full destination file and not just the directory, so it depends on the
    // sample being called doc.txt.
    const auto own = [](const std::string& directory) {
        return "Not allowed: '" + directory + "/doc.txt' is one of the quarantine's own files";
    };
    struct Case {
        std::string location;
        StatusCode status;
        std::string message;
    };
    // In the messages "/" binds tighter than "+", so dir_ / "missing" is joined to a path first
    // and then added to the text. The link is tried with a trailing slash too, because lstat on
    // such a path follows the link and would see a plain directory.
    std::vector<Case> cases = {
        {"relative/dir", StatusCode::ErrorBadPath, "Not a full path: 'relative/dir'"},
        {dir_ / "missing", StatusCode::ErrorLocationNotFound, "Location is not found: '" + dir_ / "missing" + "'"},
        {dir_ / "link", StatusCode::ErrorNotAllowed,
         "Not allowed: the path of location '" + dir_ / "link" + "' has a symbolic link in it"},
        {dir_ / "link/", StatusCode::ErrorNotAllowed,
         "Not allowed: the path of location '" + dir_ / "link/" + "' has a symbolic link in it"},
        {config_.dataPath, StatusCode::ErrorNotAllowed, own(config_.dataPath)},
        {dir_ / "db", StatusCode::ErrorNotAllowed, own(dir_ / "db")},
        {config_.uploadsCachePath, StatusCode::ErrorNotAllowed, own(config_.uploadsCachePath)},
    };
    // Root can write to a directory of mode 0555, so this refusal can be expected only for other
    // users.
    if (geteuid() != 0) {
        cases.push_back({dir_ / "readonly", StatusCode::ErrorLocationReadOnly,
                         "Location is read only: '" + dir_ / "readonly" + "'"});
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.location);
        const StatusResult posted = PostRestore(Common::NewUuidAsStringLower(), archiveID, test.location);
        EXPECT_EQ(posted.status, test.status);
        EXPECT_EQ(posted.error.ToCompactString(), test.message);
    }
    // The checks themselves must leave no trace: no probe file in the locations that were tried,
    // and nothing beside the one archive in the data directory.
    EXPECT_TRUE(Listing(dir_ / "readonly").empty());
    EXPECT_TRUE(Listing(dir_ / "elsewhere").empty());
    EXPECT_EQ(Listing(config_.dataPath), std::vector<std::string>{archiveID + ".zip"});
    EXPECT_TRUE(Listing(config_.uploadsCachePath).empty());
}

// The file's owner swaps its directory for a link to one only root may write, before the
// restore is posted or while it waits to run.
TEST_F(RestoreFromQuarantineTest, ADirectorySwappedForALinkByItsOwnerIsNotWrittenThrough) {
    // The backend must have rights that the directory's owner lacks, or writing through the link
    // would fail anyway and the test would prove nothing.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to swap a directory as another user";
    }
    // Mode 0711 lets the other user pass through to the directory below, without being able to
    // list this one.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0711), 0);
    const std::string rootOnly = dir_ / "rootonly";
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    const struct {
        const char* name;
        bool swapBeforePosting;
    } cases[] = {{"before posting", true}, {"between posting and running", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = dir_ / ("files/home-" + std::to_string(&c - cases));
        const std::string directory = home + "/d";
        // The parent has to belong to the other user as well: replacing a directory by a link
        // changes entries of its parent and needs write permission there.
        ASSERT_TRUE(TestSupport::MakeOtherUsersDirectory(home));
        ASSERT_TRUE(TestSupport::MakeOtherUsersDirectory(directory));
        const std::string original = directory + "/evil.sh";
        WriteFile(original, "#!/bin/sh\n");
        ASSERT_EQ(chown(original.c_str(), TestSupport::kOtherUser, TestSupport::kOtherUser), 0);
        ASSERT_EQ(chmod(original.c_str(), 0755), 0);
        const std::string archiveID = Quarantine(original);
        // Both moments must give the same text, and it names the original directory rather than
        // the link's target.
        const std::string refusal = "Not allowed: the path of location '" + directory + "' has a symbolic link in it";

        const std::string taskID = Common::NewUuidAsStringLower();
        if (c.swapBeforePosting) {
            ASSERT_TRUE(TestSupport::SwapForLinkAsOtherUser(directory, rootOnly));
            const StatusResult posted = PostRestore(taskID, archiveID);
            EXPECT_EQ(posted.status, StatusCode::ErrorNotAllowed);
            EXPECT_EQ(posted.error.ToCompactString(), refusal);
        } else {
            ASSERT_EQ(PostRestore(taskID, archiveID).status, StatusCode::Success);
            // At posting the path was still a real directory, so the task has to look at the path
            // again when it runs and not rely on the earlier result.
            ASSERT_TRUE(TestSupport::SwapForLinkAsOtherUser(directory, rootOnly));
            const auto completion = Run(taskID);
            EXPECT_EQ(completion->Status(), StatusCode::ErrorNotAllowed);
            EXPECT_EQ(completion->ErrorText(), refusal);
        }
        // The point of the test: with root's rights a write through the link would have succeeded,
        // and evil.sh would be found here.
        EXPECT_TRUE(Listing(rootOnly).empty());
        EXPECT_TRUE(Exists(Zip(archiveID)));
        EXPECT_EQ(State(archiveID), ArchiveState::Quarantined);
    }
}

// tmpfs holds large attribute values; most disk file systems keep one block of them.
TEST_F(RestoreFromQuarantineTest, AnAttributeTheDestinationCannotHoldFailsTheRestoreUnlessLeftOut) {
    // The sample lives on tmpfs, outside the test directory, so that it can carry an attribute the
    // restore target can't take. The test needs both: a source that holds the value and a
    // destination that doesn't.
    const TestSupport::TempDir tmpfs("/dev/shm");
    const std::string original = tmpfs / "large-attribute.bin";
    WriteFile(original, "content");
    // 60 << 10 is 61440 bytes, the number expected in the error text below. It stays under the
    // Linux limit of 65536 for one value.
    const std::string value = PseudoRandomBytes(60 << 10, 5);
    if (setxattr(original.c_str(), "user.big", value.data(), value.size(), 0) != 0) {
        GTEST_SKIP() << "/dev/shm takes no 60 KiB attribute value here";
    }
    // Tries the destination's file system directly. If it can hold the value, the restore would
    // rightly succeed and there would be no refusal to check, so the test is skipped.
    const std::string probe = dir_ / "elsewhere/probe";
    WriteFile(probe, "");
    const bool held = setxattr(probe.c_str(), "user.big", value.data(), value.size(), 0) == 0;
    // Removed before the skip and before the restore, as the listing of this directory must be
    // empty after the refusal.
    ASSERT_EQ(unlink(probe.c_str()), 0);
    if (held) {
        GTEST_SKIP() << "the test directory's file system holds a 60 KiB attribute value";
    }
    const std::string archiveID = Quarantine(original);
    const std::string restored = dir_ / "elsewhere/large-attribute.bin";

    const auto refused = Restore(archiveID, dir_ / "elsewhere");
    EXPECT_EQ(refused->Status(), StatusCode::ErrorDriverIO);
    EXPECT_NE(refused->ErrorText().find("extended attribute 'user.big' (61440 bytes) not restored; restore "
                                        "without extended attributes to leave them out"),
              std::string::npos)
        << refused->ErrorText();
    // The content itself could have been written; the file must still not stay behind without its
    // attribute. With the archive kept, the second attempt below remains possible.
    EXPECT_TRUE(Listing(dir_ / "elsewhere").empty());
    EXPECT_TRUE(Exists(Zip(archiveID)));
    EXPECT_EQ(State(archiveID), ArchiveState::Quarantined);

    const std::string taskID = Common::NewUuidAsStringLower();
    // Built by hand, since PostRestore has no parameter for leaving out the attributes.
    RestoreRequest request{archiveID, dir_ / "elsewhere"};
    request.withoutExtendedAttributes = true;
    ASSERT_EQ(Backend().PostTaskToRestoreFromQuarantine(taskID, request).status, StatusCode::Success);
    const auto completion = Run(taskID);
    ASSERT_EQ(completion->Status(), StatusCode::Success) << completion->ErrorText();
    EXPECT_EQ(ReadFile(restored), "content");
    // Leaving attributes out is a success with a known loss: the content is back, the attribute is
    // not, and the archive is removed as after any other restore.
    EXPECT_EQ(Xattr(restored, "user.big"), "(none)");
    EXPECT_FALSE(Exists(Zip(archiveID)));
}

// The marks are bits in the archive's metadata, here 1 for a network location and 2 for an
// encrypted one. They count only when the file would go back to its original directory.
TEST_F(RestoreFromQuarantineTest, OriginalLocationMarkedNetworkOrEncryptedNeedsAnotherDirectory) {
    struct Case {
        uint64_t attributes;
        StatusCode status;
        const char* message;
    };
    for (const Case test : {Case{1, StatusCode::ErrorLocationIsNetworkPath, "Original location is network path: '"},
                            Case{2, StatusCode::ErrorLocationEncrypted, "Original location is encrypted: '"}}) {
        SCOPED_TRACE(test.message);
        const std::string name = "marked-" + std::to_string(test.attributes);
        const std::string archiveID = Quarantine(NewFile(name));
        // Changes the metadata inside the finished zip, so no real network or encrypted file
        // system is needed. Deserializing takes a reader besides the text, hence the archive is
        // opened again within the callback.
        RewriteArchiveMeta(Zip(archiveID), [&](const std::string& text) {
            std::unique_ptr<PkZip::ZipReader> reader =
                PkZip::OpenZipFile(Zip(archiveID), PkZip::ZipOptions{}, nullptr);
            Core::ArchiveInfo info = Core::DeserializeArchiveMeta(text, *reader);
            // Adds the bit and leaves the other attributes of the archive as they were.
            info.attributes |= test.attributes;
            return Core::SerializeArchiveMeta(info);
        });
        const StatusResult posted = PostRestore(Common::NewUuidAsStringLower(), archiveID);
        EXPECT_EQ(posted.status, test.status);
        EXPECT_EQ(posted.error.ToCompactString(), test.message + dir_ / "files" + "'");
        // Given a directory, the marks do not matter.
        ASSERT_EQ(Restore(archiveID, dir_ / "elsewhere")->Status(), StatusCode::Success);
        EXPECT_TRUE(Exists(dir_ / ("elsewhere/" + name)));
    }
}

// The file name comes from the archive's metadata, so it is input that has to be checked before it
// is joined to a directory. Separators, empty and dot names, an absolute path and an embedded NUL
// must each end in ErrorBadPath.
TEST_F(RestoreFromQuarantineTest, PlantedFileNamesCannotLeaveTheDestinationDirectory) {
    for (const std::string& name :
         std::vector<std::string>{"../x", "a/b", "", ".", "..", "/etc/x", std::string("x\0y", 3)}) {
        // The name with the NUL was built with an explicit length of 3; without it the string
        // would be just "x", a valid name.
        SCOPED_TRACE(name);
        // Refused at posting ...
        std::string archiveID = Quarantine(NewFile("planted.bin"));
        PlantFileName(Zip(archiveID), name);
        const StatusResult posted = PostRestore(Common::NewUuidAsStringLower(), archiveID, dir_ / "elsewhere");
        EXPECT_EQ(posted.status, StatusCode::ErrorBadPath) << posted.error.ToCompactString();

        // ... and when the archive is replaced after a valid posting.
        archiveID = Quarantine(NewFile("planted.bin"));
        // A second archive, still with its good name, so that posting accepts it; the name is
        // replaced only afterwards, and the task has to check it anew.
        const std::string taskID = Common::NewUuidAsStringLower();
        ASSERT_EQ(PostRestore(taskID, archiveID, dir_ / "elsewhere").status, StatusCode::Success);
        PlantFileName(Zip(archiveID), name);
        const auto completion = Run(taskID);
        EXPECT_EQ(completion->Status(), StatusCode::ErrorBadPath) << completion->ErrorText();
        EXPECT_TRUE(Exists(Zip(archiveID)));
        EXPECT_EQ(State(archiveID), ArchiveState::Quarantined);
        EXPECT_TRUE(Listing(dir_ / "elsewhere").empty());
        // This is where "../x" would land if it were joined to the directory elsewhere.
        EXPECT_FALSE(Exists(dir_ / "x"));
        // Both samples of the round were quarantined from here, and neither may have come back.
        EXPECT_TRUE(Listing(dir_ / "files").empty());
    }
}

// Names that are not UTF-8 are recorded escaped: the restore gives back the very bytes, and an
// escaped name is checked as the name it stands for.
TEST_F(RestoreFromQuarantineTest, NamesThatAreNotUtf8ComeBackAsTheirBytes) {
    // The bytes e9 and e0 are accented letters in Latin-1 but no valid UTF-8 in this place. The
    // directory has such a name too, so the recorded path needs the same care as the file name.
    const std::string directory = dir_ / "files/d\xe9j\xe0";
    ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    // The "%41" is part of the name as it stands. If it were taken for an escape on the way back,
    // it would turn into "A" and the file would be restored under a wrong name.
    const std::string file = directory + "/caf\xe9%41.txt";
    TestSupport::WriteFile(file, "named in latin-1");
    const std::string archiveID = Quarantine(file);
    ASSERT_FALSE(Exists(file));

    const auto restored = Restore(archiveID);
    ASSERT_EQ(restored->Status(), StatusCode::Success) << restored->ErrorText();
    EXPECT_EQ(ReadFile(file), "named in latin-1");
    EXPECT_EQ(Listing(directory), std::vector<std::string>{"caf\xe9%41.txt"});

    const std::string planted = Quarantine(NewFile("planted.bin"));
    RewriteArchiveMeta(Zip(planted), [&](const std::string& text) {
        std::unique_ptr<PkZip::ZipReader> reader = PkZip::OpenZipFile(Zip(planted), PkZip::ZipOptions{}, nullptr);
        Core::ArchiveInfo info = Core::DeserializeArchiveMeta(text, *reader);
        // Unescaped this is "../x". The text holds no slash, so a check made before unescaping
        // would let it through; the attribute set next is what marks the name as escaped.
        info.file = "..%2Fx";
        info.attributes |= Core::ARCHIVE_ATTRIBUTE_ESCAPED_NAME;
        return Core::SerializeArchiveMeta(info);
    });
    const StatusResult posted = PostRestore(Common::NewUuidAsStringLower(), planted, dir_ / "elsewhere");
    EXPECT_EQ(posted.status, StatusCode::ErrorBadPath) << posted.error.ToCompactString();
    EXPECT_TRUE(Listing(dir_ / "elsewhere").empty());
}

// A restore that finds damage partway must take back what it has written. The archive and its
// history entry stay, and the cleanset gets no row for a file that never came back.
TEST_F(RestoreFromQuarantineTest, DamagedDataFailsWithoutAFileAndKeepsTheArchive) {
    const std::string original = NewFile("big.bin");
    WriteFile(original, PseudoRandomBytes(200000, 3));
    const std::string archiveID = Quarantine(original);
    // Random content hardly compresses, so the zip is about as large as the 200000 bytes put in,
    // and offset 100000 falls in the middle of the file's data rather than in the zip's headers.
    FlipByte(Zip(archiveID), 100000);
    const auto completion = Restore(archiveID);
    // Only failure is required, not a certain status, as that depends on which check meets the
    // changed byte first.
    EXPECT_NE(completion->Status(), StatusCode::Success);
    EXPECT_TRUE(Listing(dir_ / "files").empty());
    EXPECT_TRUE(Exists(Zip(archiveID)));
    EXPECT_EQ(State(archiveID), ArchiveState::Quarantined);
    EXPECT_EQ(Database().Value("SELECT COUNT(*) FROM cleanset"), "0");
}

// Cancels from within a progress report, so the restore is stopped while it is under way and not
// before it starts. The size of 8 << 20, 8388608 bytes, gives it enough work to be interrupted.
TEST_F(RestoreFromQuarantineTest, CancelledRestoreLeavesNothingBehind) {
    const std::string original = NewFile("large.bin");
    WriteFile(original, PseudoRandomBytes(8 << 20, 5));
    const std::string archiveID = Quarantine(original);
    const std::string taskID = Common::NewUuidAsStringLower();
    ASSERT_EQ(PostRestore(taskID, archiveID).status, StatusCode::Success);
    auto completion = std::make_shared<RecordingCompletion>();
    std::shared_ptr<AsyncAction> action;
    // Guards action, which this thread sets after the launch while the progress callback may
    // already be reading it on another.
    std::mutex actionMutex;
    completion->onProgress = [&](uint64_t done, uint64_t) {
        std::lock_guard<std::mutex> lock(actionMutex);
        // Waits for the first bytes to be done, so that there is something to clean up. Cancel may
        // be called again by later reports.
        if (done > 0 && action) {
            action->Cancel();
        }
    };
    {
        // Held across the launch: a progress report that comes early blocks until action is set,
        // so it can't find it null and let the cancellation slip by. This relies on the launch not
        // reporting progress on the calling thread, which would lock the same mutex twice.
        std::lock_guard<std::mutex> lock(actionMutex);
        const LaunchResult launched = Backend().LaunchTask(taskID, completion);
        ASSERT_EQ(launched.status, StatusCode::Success);
        action = launched.action;
    }
    // The lock must be released by now, or the callback would wait for it while this thread waits
    // for the completion.
    ASSERT_TRUE(completion->WaitCompleted());
    EXPECT_EQ(completion->Status(), StatusCode::ErrorCancel) << completion->ErrorText();
    EXPECT_TRUE(Listing(dir_ / "files").empty());
    EXPECT_TRUE(Exists(Zip(archiveID)));
    EXPECT_EQ(State(archiveID), ArchiveState::Quarantined);
    // The archive is whole: a later restore succeeds.
    ASSERT_EQ(Restore(archiveID)->Status(), StatusCode::Success);
    // The generator gives the same bytes for the same size and seed, so the expected content is
    // made again instead of being kept.
    EXPECT_EQ(ReadFile(original), PseudoRandomBytes(8 << 20, 5));
}

// An ID in capitals has to be brought to the stored spelling at posting. Otherwise the database
// lookups and the zip's path, which are both case-sensitive here, would miss the archive.
TEST_F(RestoreFromQuarantineTest, ArchiveIDInCapitalLettersNamesTheSameArchive) {
    const std::string original = NewFile("upper.bin");
    const std::string archiveID = Quarantine(original);
    const std::string upper = Common::ToUpperStringC(archiveID.c_str());
    const std::string taskID = Common::NewUuidAsStringLower();
    ASSERT_EQ(PostRestore(taskID, upper).status, StatusCode::Success);
    // The activity holds the ID as Quarantine returned it, not as it was posted, so the task later
    // works with the right spelling.
    EXPECT_EQ(Database().Value("SELECT archive_id FROM activities WHERE activity_id=" + Quoted(taskID)), archiveID);
    ASSERT_EQ(Run(taskID)->Status(), StatusCode::Success);
    EXPECT_EQ(State(archiveID), ArchiveState::Restored);

    // A deletion too.
    const std::string deleted = Quarantine(NewFile("upper-delete.bin"));
    const std::string deleteID = Common::NewUuidAsStringLower();
    ASSERT_EQ(Backend()
                  .PostTaskToDeleteFromQuarantine(deleteID, DeleteRequest{Common::ToUpperStringC(deleted.c_str())})
                  .status,
              StatusCode::Success);
    ASSERT_EQ(Run(deleteID)->Status(), StatusCode::Success);
    EXPECT_EQ(State(deleted), ArchiveState::Deleted);
    EXPECT_FALSE(Exists(Zip(deleted)));
}

// With a retention of 1 a deletion is scheduled soon after each quarantine. A restore has to
// cancel it, for the archive it names no longer exists.
TEST_F(RestoreFromQuarantineTest, RestoreDropsTheScheduledRetentionDeletion) {
    ApplyPolicy(1, 600);
    const std::string original = NewFile("short.bin");
    const std::string archiveID = Quarantine(original);
    ASSERT_EQ(Restore(archiveID)->Status(), StatusCode::Success);
    // A witness quarantined later expires no earlier: once its deletion has run, the restored
    // archive's would have run too, had it stayed scheduled.
    const std::string witness = Quarantine(NewFile("witness.bin"));
    // Waits for the witness's deletion instead of sleeping for a fixed time. The list must then
    // hold that one call and none for the restored archive.
    ASSERT_TRUE(listener_.WaitForCalls(1));
    EXPECT_EQ(listener_.Calls(), std::vector<std::string>{"deleted " + witness});
    EXPECT_TRUE(log_.StartingWith("1 Task(").empty());
    // A late deletion would have overwritten this state.
    EXPECT_EQ(State(archiveID), ArchiveState::Restored);
}

// Goes through the refusals that need no look at the archive, with one accepted posting in between
// to show what it records. Malformed IDs give ErrorInternal, whereas a well-formed but unknown
// archive ID has a status of its own.
TEST_F(RestoreFromQuarantineTest, PostingChecksTheIdentifiersAndWhetherQuarantineIsEnabled) {
    const std::string archiveID = Quarantine(NewFile("ids.bin"));
    StatusResult posted = PostRestore("not-a-uuid", archiveID);
    EXPECT_EQ(posted.status, StatusCode::ErrorInternal);
    EXPECT_EQ(posted.error.ToCompactString(), "Invalid task ID: not-a-uuid");
    EXPECT_TRUE(log_.Has("2 Can't post task to restore archive(" + archiveID +
                         ") from quarantine: Invalid task ID: not-a-uuid"));
    posted = PostRestore(Common::NewUuidAsStringLower(), "archive");
    EXPECT_EQ(posted.status, StatusCode::ErrorInternal);
    EXPECT_EQ(posted.error.ToCompactString(), "Invalid archive ID: archive");

    const std::string taskID = Common::NewUuidAsStringLower();
    ASSERT_EQ(PostRestore(taskID, archiveID).status, StatusCode::Success);
    EXPECT_TRUE(log_.Has("0 Successfully posted task(" + taskID + ") to restore archive(" + archiveID +
                         ") from quarantine: {\"location\":null}"));
    // The stored request holds just the location; the archive ID is kept in the activity row
    // instead. The audit record of a refusal, by contrast, carries the IDs within its JSON.
    EXPECT_EQ(Database().Value("SELECT request_typeid,request FROM requests WHERE activity_id=" + Quoted(taskID)),
              "RESTORE|{\"location\":null}");
    EXPECT_EQ(Database().Value("SELECT name,state FROM activities WHERE activity_id=" + Quoted(taskID)),
              "RESTORE|1");

    // The setting is changed while the backend is stopped, so that the next start takes it up. The
    // archive from before is still there and both IDs are valid, which leaves the disabled
    // quarantine as the sole reason for the refusal.
    Stop();
    config_.active = false;
    Start();
    const std::string disabled = Common::NewUuidAsStringLower();
    posted = PostRestore(disabled, archiveID);
    EXPECT_EQ(posted.status, StatusCode::ErrorNotAllowed);
    EXPECT_TRUE(log_.Has("2 Can't post task(" + disabled + ") to restore archive(" + archiveID +
                         ") from quarantine: Not allowed: quarantine is not enabled in global config"));
}

}  // namespace
}  // namespace Quarantine::Testing
