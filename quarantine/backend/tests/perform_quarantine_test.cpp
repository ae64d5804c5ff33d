/*
 * Runs quarantine tasks from the posted request to the final status. A task backs the file up into
 * an archive, registers it, deletes the original with retries and may offer a copy for upload.
 * Launch posts and starts a request, Wait gives its status, and the tests then compare the disk,
 * the registrations, the schedule and the task log. Failures come from a scripted deleter, from
 * hooks that throw, and from names changed while the task runs. After a failure the original must
 * still be there, and the archive must be gone unless its registration can't be withdrawn.
 */
#include "perform_quarantine/perform_quarantine.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "abi/dmcore.h"
#include "common/str_conv.h"
#include "perform_quarantine_test_support.h"
#include "pkzip/zip_read.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/encryption.h"
#include "testsupport/child_process.h"
#include "testsupport/md5_hex.h"
#include "testsupport/name_swapper.h"
#include "testsupport/read_stream.h"

namespace Quarantine::PerformTesting {
namespace {

using TestSupport::ChildProcess;
using TestSupport::Md5Hex;
using Progress = std::vector<std::pair<uint64_t, uint64_t>>;

// The decrypted "data" entry of an archive.
std::string ArchivedData(const std::string& zip) {
    // The data entry is encrypted, so the reader needs the decryptor for the default password; the
    // meta is read elsewhere from the path alone.
    auto reader = PkZip::OpenZipFile(zip, {}, Core::CreateZipDecryptor(Core::DefaultArchivePassword()));
    auto data = reader->Open(Core::ARCHIVE_ENTRY_DATA);
    return TestSupport::ReadToEnd(*data, 4096);
}

// The reports from the one that completes the backup (80 %) on.
Progress AfterBackup(const Progress& progress) {
    // Finds the first report of 80,000 and keeps it in the result. Without one the result is
    // empty, which matches none of the expected lists.
    const auto end =
        std::find(progress.begin(), progress.end(), std::make_pair(uint64_t{80000}, uint64_t{100000}));
    return end == progress.end() ? Progress{} : Progress(end, progress.end());
}

// Attempts count from 1. The same text is logged at level 1 while another attempt follows and at
// level 2 for the last one.
std::string AttemptFailure(unsigned attempt, unsigned count, const std::string& file) {
    return "Attempt " + std::to_string(attempt) + " out of " + std::to_string(count) +
           ": Cannot delete original sample: '" + file + "'; file is busy";
}

class PerformQuarantineTest : public QuarantineFixture {};

TEST_F(PerformQuarantineTest, FileEndsUpInAPrivateArchiveAndIsDeleted) {
    // 196,708 bytes: three full blocks of 64 KiB and a remainder of 100 bytes, so a short last
    // block is covered too.
    const std::string content = PseudoRandomBytes(3 * 65536 + 100);
    const std::string file = NewFile("sample.bin", content);
    StandardFileDeleter deleter;
    auto factory = Factory({}, deleter);
    // The task reads the clock itself, so the scheduled time is checked against the times taken
    // before and after the run, each plus the retention.
    const int64_t before = Common::TimeNowUtc().seconds;
    auto completion = Launch(*factory, Request(file));
    ASSERT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
    const int64_t after = Common::TimeNowUtc().seconds;

    EXPECT_FALSE(Exists(file));
    // The list must match exactly, so a temporary file left beside the archive would fail the
    // test.
    ASSERT_EQ(DirectoryNames(archives_), std::vector<std::string>{archiveID_ + ".zip"});
    struct stat status {};
    ASSERT_EQ(stat(ZipPath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(ArchivedData(ZipPath()), content);

    const Core::ArchiveInfo meta = Core::ReadArchiveInfo(ZipPath());
    EXPECT_EQ(meta.archive, archiveID_);
    EXPECT_EQ(meta.location, files_);
    EXPECT_EQ(meta.file, "sample.bin");
    EXPECT_EQ(meta.threat, "Eicar.Test");
    EXPECT_EQ(meta.initiator, "scanner");
    EXPECT_EQ(meta.policy, "policy");
    EXPECT_EQ(meta.retention, kRetention);
    EXPECT_EQ(meta.cleanset, 600u);
    EXPECT_EQ(meta.filesize, content.size());
    EXPECT_EQ(meta.md5, Md5Hex(content));
    // Random bytes are no native executable, so no attribute bit is set.
    EXPECT_EQ(meta.attributes, 0u);

    const std::vector<Core::ArchiveInfo> registered = Registered();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].archive, archiveID_);
    // The record in the database and the meta in the zip must describe the same content; the
    // recovery relies on the meta when the record is lost.
    EXPECT_EQ(registered[0].sha256, meta.sha256);
    const auto scheduled = Scheduled();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].first, archiveID_);
    EXPECT_GE(scheduled[0].second.seconds, before + kRetention);
    EXPECT_LE(scheduled[0].second.seconds, after + kRetention);
    EXPECT_TRUE(Uploads().empty());
    EXPECT_TRUE(engine_.HasTaskLog(0, "sample upload is explicitly disabled in request"));

    // Every block of the backup reaches the caller, scaled into 0..80 %; the delete makes up the rest.
    const Progress progress = completion->Progress();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), std::make_pair(uint64_t{0}, uint64_t{100000}));
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Rounded up: (196,708 + 65,535) / 65,536 gives 4, the short last block included.
    const size_t blocks = (content.size() + 65535) / 65536;
    // The tail shares its first report with the backup, hence the + 1 on the left. That side
    // counts the reports up to the first 80,000; at least 5 are wanted, the one at zero and one
    // for each of the 4 blocks.
    EXPECT_GE(progress.size() - AfterBackup(progress).size() + 1, blocks + 1);
    // The second 80,000 is the start of the deletion, which without retries goes straight to
    // 100,000.
    EXPECT_EQ(AfterBackup(progress), (Progress{{80000, 100000}, {80000, 100000}, {100000, 100000}}));
}

TEST_F(PerformQuarantineTest, UploadRequestedIsOfferedOnlyWhenTheConstraintsLetItGo) {
    StandardFileDeleter deleter;
    auto factory = Factory({}, deleter);
    PerformRequest request = Request(NewFile("sample.bin", "content"));
    request.upload = true;
    auto completion = Launch(*factory, request);
    ASSERT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
    // A refused upload is not an error: the quarantine succeeds and the reason goes to the task
    // log at level 0.
    EXPECT_TRUE(Uploads().empty());
    EXPECT_TRUE(engine_.HasTaskLog(0, "Upload constraints for 'sample.bin': upload not enabled in config"));
    // Not even the uploads directory may be created while uploads are disabled.
    EXPECT_EQ(DirectoryNames(dir_.Path()), (std::vector<std::string>{"archives", "files"}));

    // The factory made before the switch is used again, so the new setting must take effect
    // without building another.
    EnableUploads();
    request.file = NewFile("wanted.bin", "content");
    completion = Launch(*factory, request);
    ASSERT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
    EXPECT_EQ(Uploads(), std::vector<std::string>{archiveID_});
    EXPECT_TRUE(engine_.HasTaskLog(0, "Original sample is ready for upload as '" + archiveID_ + "' archive"));
    // A copy of a user's file, for the service's eyes only.
    const std::string artifact = dir_ / ("uploads/" + archiveID_ + ".zip");
    // The copy is byte for byte the archive, so what leaves for upload has its data entry
    // encrypted just as the archive has.
    EXPECT_EQ(ReadFile(artifact), ReadFile(ZipPath()));
    struct stat status {};
    ASSERT_EQ(stat(artifact.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((dir_ / "uploads").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST_F(PerformQuarantineTest, FailingUploadCopyLeavesTheQuarantineDone) {
    EnableUploads();
    // A plain file under the directory's name makes the copy fail for root as well, which missing
    // permissions would not do.
    WriteFile(dir_ / "uploads", "a file where the uploads cache should be");
    StandardFileDeleter deleter;
    auto factory = Factory({}, deleter);
    PerformRequest request = Request(NewFile("sample.bin", "content"));
    request.upload = true;
    auto completion = Launch(*factory, request);
    // The original is already archived and deleted when the copy fails, so the failure may only be
    // logged and must not change the status.
    ASSERT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
    EXPECT_TRUE(Uploads().empty());
    EXPECT_TRUE(Exists(ZipPath()));
    bool logged = false;
    for (const std::string& line : engine_.Logs()) {
        // Searched as a part of the line, since the task's prefix and the reason for the failure
        // vary; the text must match the task's letter for letter.
        logged = logged || line.find("): Can't inititiate upload: ") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

TEST_F(PerformQuarantineTest, RetriesUntilTheThirdAttemptDeletes) {
    const std::string file = NewFile("sample.bin", "content");
    // The first two attempts fail and the third deletes. Two waits, of 100 and 200 ms, allow
    // exactly three attempts.
    ScriptedFileDeleter deleter(2);
    auto factory = Factory({100, 200}, deleter);
    auto completion = Launch(*factory, Request(file));
    ASSERT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();

    EXPECT_EQ(deleter.Attempts(), 3);
    EXPECT_FALSE(Exists(file));
    EXPECT_TRUE(Exists(ZipPath()));
    // The 20,000 left for the deletion follow the waiting time and not the number of attempts: 100
    // of 300 ms gives 80,000 + 6,666 = 86,666, and 300 of 300 gives 100,000. The last report is
    // the completion.
    EXPECT_EQ(
        AfterBackup(completion->Progress()),
        (Progress{{80000, 100000}, {80000, 100000}, {86666, 100000}, {100000, 100000}, {100000, 100000}}));
    EXPECT_TRUE(engine_.HasTaskLog(0, "Attempt 1 out of 3: deleting original sample '" + file + "' ..."));
    EXPECT_TRUE(engine_.HasTaskLog(1, AttemptFailure(1, 3, file)));
    EXPECT_TRUE(engine_.HasTaskLog(1, AttemptFailure(2, 3, file)));
    EXPECT_TRUE(engine_.HasTaskLog(
        0, "Attempt 3 out of 3: original sample '" + file + "' has been deleted successfully"));
}

TEST_F(PerformQuarantineTest, WhenEveryAttemptFailsTheFileStaysAndTheArchiveGoes) {
    // No interval means a single attempt; one interval means two.
    const std::vector<std::vector<uint32_t>> cases = {{}, {10}};
    for (const std::vector<uint32_t>& intervals : cases) {
        SCOPED_TRACE(intervals.size());
        const std::string file = NewFile("sample.bin", "content");
        // More failures than there can be attempts, so the task has to give up.
        ScriptedFileDeleter deleter(100);
        auto factory = Factory(intervals, deleter);
        auto completion = Launch(*factory, Request(file));
        ASSERT_EQ(completion->Wait(), StatusCode::ErrorFileBusy);
        EXPECT_EQ(completion->ErrorText(), "Cannot delete original sample: '" + file + "'; file is busy");

        // One attempt comes before the first wait and one after each wait.
        const unsigned count = static_cast<unsigned>(intervals.size()) + 1;
        EXPECT_EQ(deleter.Attempts(), static_cast<int>(count));
        EXPECT_TRUE(engine_.HasTaskLog(2, AttemptFailure(count, count, file)));
        if (count > 1) {
            EXPECT_TRUE(engine_.HasTaskLog(1, AttemptFailure(1, count, file)));
        }
        EXPECT_TRUE(engine_.HasTaskLog(0, "Deleted temporary artifact '" + ZipPath() + "'"));
        // The file is set aside under another name while the deleter works, so this also checks
        // that it got its own name back.
        EXPECT_EQ(ReadFile(file), "content");
        EXPECT_TRUE(DirectoryNames(archives_).empty());
        // The archive was registered before the first attempt, so the record has to be withdrawn
        // again and not merely be absent.
        ExpectEveryRegistrationTakenBack();
        EXPECT_TRUE(Scheduled().empty());
    }
}

// The archive's meta would hold {"p":2}: the quarantine fails before it touches the original.
TEST_F(PerformQuarantineTest, EntitlementsTheMetaCannotCarryFailTheQuarantine) {
    const std::string file = NewFile("sample.bin", "content");
    StandardFileDeleter deleter;
    auto factory = Factory({}, deleter);
    PerformRequest request = Request(file);
    request.entitlements = "{\"p\\u0000q\":1,\"p\\u0000r\":2}";
    auto completion = Launch(*factory, request);
    ASSERT_EQ(completion->Wait(), StatusCode::ErrorInternal);
    EXPECT_NE(completion->ErrorText().find(
                  "Can't record archive meta member 'entitlements': it would not read back unchanged"),
              std::string::npos)
        << completion->ErrorText();
    EXPECT_EQ(ReadFile(file), "content");
    EXPECT_TRUE(DirectoryNames(archives_).empty());
    // The failure comes while the archive is being made, before there is anything to register.
    EXPECT_TRUE(Registered().empty());
}

TEST_F(PerformQuarantineTest, CancelDuringARetryWaitEndsTheTaskAtOnce) {
    const std::string file = NewFile("sample.bin", "content");
    ScriptedFileDeleter deleter(1);
    Common::Event firstAttempt(true, false);
    // The event is set before the attempt fails, so the cancellation may arrive shortly before the
    // wait begins or during it; both must end the task.
    deleter.beforeAttempt = [&](int, const std::string&) { firstAttempt.Set(); };
    // Far longer than the test's patience: only the cancellation can end the wait in time.
    auto factory = Factory({10 * kPatienceMilliseconds}, deleter);
    std::shared_ptr<AsyncAction> action;
    auto completion = Launch(*factory, Request(file), &action);
    ASSERT_TRUE(firstAttempt.WaitWithTimeout(kPatienceMilliseconds));
    action->Cancel();

    ASSERT_EQ(completion->Wait(), StatusCode::ErrorCancel);
    EXPECT_EQ(completion->ErrorText(), "Activity '" + action->GetActivityID() + "' has been cancelled");
    // A cancelled wait must not be followed by one last attempt.
    EXPECT_EQ(deleter.Attempts(), 1);
    EXPECT_EQ(ReadFile(file), "content");
    EXPECT_TRUE(DirectoryNames(archives_).empty());
    // Cancelling cleans up like a failed deletion: the archive was already registered, so its
    // record goes as well.
    ExpectEveryRegistrationTakenBack();
}

TEST_F(PerformQuarantineTest, FileChangedAfterTheBackupIsNotDeleted) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> change;
        std::string content;  // of the file afterwards
    };
    const std::vector<Case> cases = {
        {"appended", [](const std::string& file) { std::ofstream(file, std::ios::app) << " more"; },
         "content more"},
        {"rewritten in place, its modification time put back",
         [](const std::string& file) {
             // The old times are kept so that they can be put back after the write.
             struct stat before {};
             ASSERT_EQ(stat(file.c_str(), &before), 0);
             const int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             // Seven bytes written over seven: the size stays the same, and with the modification
             // time restored neither of the two gives the change away. The inode's change time
             // can't be set back this way.
             ASSERT_EQ(pwrite(fd, "CONTENT", 7, 0), 7);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(futimens(fd, times), 0);
             close(fd);
         },
         "CONTENT"},
        {"replaced by an equal file",
         [this](const std::string& file) {
             // Equal bytes in another file: a comparison of content would let it pass, so the
             // identity of the file has to count.
             const std::string other = NewFile("other.bin", "content");
             ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
         },
         "content"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string file = NewFile("sample.bin", "content");
        // The change is made during the first attempt, which then fails by script; the task has to
        // notice the change before it tries again.
        ScriptedFileDeleter deleter(1);
        // The file as the deleter reaches it, while it is set aside for deletion.
        deleter.beforeAttempt = [&](int, const std::string& path) { test.change(path); };
        // Two intervals would allow three attempts, so the single one counted below shows that the
        // change ended them and not a lack of retries.
        auto factory = Factory({10, 10}, deleter);
        auto completion = Launch(*factory, Request(file));
        ASSERT_EQ(completion->Wait(), StatusCode::ErrorConflict);
        EXPECT_EQ(completion->ErrorText(), "Cannot delete original sample: '" + file +
                                               "'; Original sample '" + file +
                                               "' has changed since it was archived");
        // The first failure was the deleter's; a changed file ends the attempts.
        EXPECT_EQ(deleter.Attempts(), 1);
        // The changed file must be back under its original name with the new content: it was set
        // aside when the change was made, and no archive holds that content.
        EXPECT_EQ(ReadFile(file), test.content);
        EXPECT_TRUE(DirectoryNames(archives_).empty());
        // The archive no longer matches the file that stays, so both the archive and its record
        // are withdrawn.
        ExpectEveryRegistrationTakenBack();
    }
}

TEST_F(PerformQuarantineTest, LinkPutInPlaceOfADirectoryIsNotFollowed) {
    mkdir((files_ + "/sub").c_str(), 0755);
    mkdir((files_ + "/decoy").c_str(), 0755);
    const std::string file = NewFile("sub/sample.bin", "content");
    // The decoy has the same name and the same bytes as the sample, so only the directory tells
    // the two apart.
    const std::string decoy = NewFile("decoy/sample.bin", "content");
    ScriptedFileDeleter deleter(1);
    // The directory is swapped during the first attempt, which then fails, so the second attempt
    // runs while the posted path leads to the decoy.
    deleter.beforeAttempt = [&](int attempt, const std::string&) {
        if (attempt == 1) {
            ASSERT_EQ(rename((files_ + "/sub").c_str(), (files_ + "/moved").c_str()), 0);
            ASSERT_EQ(symlink((files_ + "/decoy").c_str(), (files_ + "/sub").c_str()), 0);
        }
    };
    auto factory = Factory({10}, deleter);
    auto completion = Launch(*factory, Request(file));
    // Unlike a swap made before the task starts, one made after the backup is no ground for
    // refusal: the archived file can still be found and deleted.
    ASSERT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();

    // The file that was archived went, wherever its directory is now; the decoy stays.
    EXPECT_FALSE(Exists(files_ + "/moved/sample.bin"));
    EXPECT_EQ(ReadFile(decoy), "content");
}

// Quarantines `file` again and again while `first` and `second` are exchanged, for a bounded
// time. Files are told apart by their content (all of one size): after each run every one of
// them is either under one of the names, or gone and its bytes are the archive's "data".
class NameSwapTest : public QuarantineFixture {
protected:
    // `first` and `second` are the names being exchanged, and `file` is the posted path, which may
    // be one of them or lie below one. `files` maps each path to its content, and the contents
    // must differ so that a file can be recognised under either name.
    void QuarantineWhileSwapping(const std::map<std::string, std::string>& files, const std::string& file,
                                 const std::string& first, const std::string& second) {
        // Ends after 40 runs or two seconds, whichever comes first, so a slow machine does fewer
        // runs and not a longer test.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int runs = 0;
        int quarantined = 0;
        for (; runs < 40 && std::chrono::steady_clock::now() < end; ++runs) {
            SCOPED_TRACE("run " + std::to_string(runs));
            // A successful run deletes one of the files, so all are written anew before the next.
            for (const auto& [path, content] : files) {
                WriteFile(path, content);
            }
            StandardFileDeleter deleter;
            auto factory = Factory({}, deleter);
            // Swapping starts before the request is posted, so the validation, the backup and the
            // deletion are all exposed to it.
            TestSupport::NameSwapper swapper(first, second);
            // Posting may already find a link in the path, and refuse it.
            const TaskRequestValidation validation =
                factory->ValidateRequest(Request(file), "policy", kRetention, 600, nullptr);
            // A refused request has no ID. The empty text is never used for a path, as the archive
            // is read only after a success.
            archiveID_ = validation.archiveID.value_or("");
            std::shared_ptr<RecordingCompletion> completion;
            StatusCode status = validation.status;
            // On a refusal no task is started and `completion` stays null; the message further
            // down then falls back to the validation's error.
            if (status == StatusCode::Success) {
                completion = Start(*factory, validation.request);
                status = completion->Wait();
            }
            // The names must stand still before the files are looked at, or one could be missed or
            // read twice.
            swapper.Stop();
            // A name may be left holding the other file when one of them went mid-swap.
            std::vector<std::string> present;
            for (const auto& [path, content] : files) {
                if (Exists(path)) {
                    present.push_back(ReadFile(path));
                }
            }
            std::vector<std::string> gone;
            // A file is gone when its content turns up under none of the names, whichever name it
            // had at the start.
            for (const auto& [path, content] : files) {
                if (std::find(present.begin(), present.end(), content) == present.end()) {
                    gone.push_back(content);
                }
            }
            // With two files and one deleted this is 1 + 1 = 2. If both names exist but one holds
            // unknown bytes, two are present and one counts as gone, which makes 3 and fails.
            ASSERT_EQ(present.size() + gone.size(), files.size()) << "a file's bytes changed";
            if (status == StatusCode::Success) {
                ++quarantined;
                ASSERT_EQ(gone.size(), 1u);
                // Either file may be the one that went, since the posted name can stand for the
                // other at any moment. What counts is that the deleted bytes are the archived
                // ones.
                EXPECT_EQ(ArchivedData(ZipPath()), gone[0]) << "a file was deleted whose bytes are not archived";
            } else {
                // A run that did not succeed must not have deleted anything, whether it was
                // refused on posting or failed later.
                EXPECT_TRUE(gone.empty()) << (completion ? completion->ErrorText() : validation.error.ToCompactString());
            }
        }
        // For the report: a file that keeps moving is refused, rightly, in most runs.
        RecordProperty("runs", runs);
        RecordProperty("quarantined", quarantined);
    }
};

TEST_F(NameSwapTest, DirectorySwappedForALinkDuringTheBackup) {
    mkdir((files_ + "/sub").c_str(), 0755);
    mkdir((files_ + "/decoy").c_str(), 0755);
    // The swapper exchanges this link with "sub", so at times the posted path leads through the
    // link to the decoy.
    ASSERT_EQ(symlink((files_ + "/decoy").c_str(), (files_ + "/link").c_str()), 0);
    // Both contents are 18 characters long, so the size can't tell the files apart.
    QuarantineWhileSwapping({{files_ + "/sub/victim.bin", "the victim's bytes"},
                             {files_ + "/decoy/victim.bin", "the decoy's bytes!"}},
                            files_ + "/sub/victim.bin", files_ + "/sub", files_ + "/link");
}

TEST_F(NameSwapTest, FileSwappedForAnotherDuringTheBackup) {
    // No link is involved here: both names are regular files in one directory, so only the
    // identity of the file can reveal the exchange.
    QuarantineWhileSwapping({{files_ + "/victim.bin", "the victim's bytes"},
                             {files_ + "/decoy.bin", "the decoy's bytes!"}},
                            files_ + "/victim.bin", files_ + "/victim.bin", files_ + "/decoy.bin");
}

TEST_F(PerformQuarantineTest, RunningNativeExecutableIsKilledAndReported) {
    // A copy of its own, so the process to be killed runs from the quarantined file and no other
    // process uses that image.
    const std::string program = NewFile("sleeper", ReadFile("/bin/sleep"));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    // The child would sleep for 600 seconds, so its end during the test comes from the task.
    ChildProcess child(program, "600");
    StandardFileDeleter deleter;
    auto factory = Factory({}, deleter);
    auto completion = Launch(*factory, Request(program));
    ASSERT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();

    // Wait has to report the signal that ended the child; a normal exit would not match.
    EXPECT_EQ(child.Wait(), SIGKILL);
    EXPECT_FALSE(Exists(program));
    const std::vector<TerminatedProcessInfo> processes = completion->Processes();
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(processes[0].processID, static_cast<uint32_t>(child.Pid()));
    EXPECT_EQ(processes[0].imagePath, program);
    ASSERT_EQ(Registered().size(), 1u);
    // Only this bit is tested, so further attributes may be set without failing the test.
    EXPECT_EQ(Registered()[0].attributes & Core::ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE,
              Core::ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE);
}

TEST_F(PerformQuarantineTest, FailedRegistrationKeepsTheOriginal) {
    const std::string file = NewFile("sample.bin", "content");
    // This deleter would succeed at once, so zero attempts below means that it was never called.
    ScriptedFileDeleter deleter(0);
    auto factory = Factory({}, deleter);
    // The status attached to the exception must come out as the task's status, not as a general
    // internal error.
    onRegister = [](const Core::ArchiveInfo&) {
        throw SetStatusCode(StatusCode::ErrorDiskFull, COMMON_LOGIC_ERROR("database is full"));
    };
    auto completion = Launch(*factory, Request(file));
    ASSERT_EQ(completion->Wait(), StatusCode::ErrorDiskFull);
    // Nothing was registered, so nothing of the file may go.
    EXPECT_EQ(deleter.Attempts(), 0);
    EXPECT_EQ(ReadFile(file), "content");
    // The finished archive is removed again, since without a record nobody could find it.
    EXPECT_TRUE(DirectoryNames(archives_).empty());
    EXPECT_TRUE(Scheduled().empty());
}

// The order that lets the next start finish or undo a quarantine cut short at any point: the
// archive is complete, named and registered before the original is touched.
TEST_F(PerformQuarantineTest, TheArchiveIsRegisteredBeforeTheOriginalIsDeleted) {
    const std::string file = NewFile("sample.bin", "content");
    ScriptedFileDeleter deleter(0);
    std::vector<Core::ArchiveInfo> registeredAtDelete;
    bool archiveAtDelete = false;
    // Runs at the last moment before the deletion. The state has to be captured here, because
    // after the task both orders would look the same.
    deleter.beforeAttempt = [&](int, const std::string&) {
        registeredAtDelete = Registered();
        archiveAtDelete = Exists(ZipPath());
    };
    auto factory = Factory({}, deleter);
    auto completion = Launch(*factory, Request(file));
    ASSERT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
    ASSERT_EQ(registeredAtDelete.size(), 1u);
    EXPECT_EQ(registeredAtDelete[0].archive, archiveID_);
    EXPECT_TRUE(archiveAtDelete);
    // A successful run must not withdraw its registration at any time.
    EXPECT_TRUE(Unregistered().empty());
}

TEST_F(PerformQuarantineTest, ARegistrationThatCannotBeTakenBackKeepsItsArchive) {
    const std::string file = NewFile("sample.bin", "content");
    ScriptedFileDeleter deleter(100);
    auto factory = Factory({}, deleter);
    // The deletion fails first, and this makes the clean-up after it fail as well.
    onUnregister = [](const std::string&) { throw COMMON_LOGIC_ERROR("database is locked"); };
    auto completion = Launch(*factory, Request(file));
    // The status is still that of the failed deletion; the database error is only logged.
    ASSERT_EQ(completion->Wait(), StatusCode::ErrorFileBusy);
    // The record stays, so its archive stays with it; the original was never touched.
    EXPECT_EQ(ReadFile(file), "content");
    // Removing the archive here would leave a record that points to nothing.
    EXPECT_EQ(ArchivedData(ZipPath()), "content");
    EXPECT_TRUE(engine_.HasTaskLog(2, "Can't withdraw the registration of archive '" + archiveID_ +
                                          "', the archive is kept: database is locked"));
}

TEST_F(PerformQuarantineTest, StoredRequestThatDoesNotParseFailsTheTask) {
    StandardFileDeleter deleter;
    auto factory = Factory({}, deleter);
    auto completion = std::make_shared<RecordingCompletion>();
    // "{}" is valid JSON without any of the members, so it is reading the request that fails. The
    // error has to arrive through the completion like any other task failure, not as an exception
    // from CreateTask.
    engine_.Post(factory->CreateTask(Common::NewUuidAsStringLower(), Common::NewUuidAsStringLower(), "{}"),
                 completion);
    ASSERT_EQ(completion->Wait(), StatusCode::ErrorInternal);
    EXPECT_EQ(completion->ErrorText().rfind("Bad format of qurantine task perform request", 0), 0u)
        << completion->ErrorText();
}

TEST_F(PerformQuarantineTest, ValidationStoresTheRequestAndChangesNothing) {
    const std::string file = NewFile("sample.bin", "content");
    StandardFileDeleter deleter;
    // The last argument forces validation; it decides whether an empty threat name is refused.
    auto factory = Factory({}, deleter, true);
    PerformRequest request = Request(file);
    // The remaining bytes are zero. The first three check that the hex text keeps leading zeros
    // and handles a byte above 0x7f.
    const uint8_t id[DMCORE_FILE_ID_SIZE] = {0x00, 0xff, 0x10};
    request.fileid = Common::SizedBuffer(sizeof(id), id);
    const std::string idText = "00ff1000000000000000000000000000";
    struct stat directory {};
    struct stat status {};
    ASSERT_EQ(stat(files_.c_str(), &directory), 0);
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The identity that the task later compares with: device and inode of the directory and of the
    // file, taken here independently with stat.
    const std::string posted = "{\"directory\":{\"device\":" + std::to_string(directory.st_dev) +
                               ",\"inode\":" + std::to_string(directory.st_ino) + "},\"file\":{\"device\":" +
                               std::to_string(status.st_dev) + ",\"inode\":" + std::to_string(status.st_ino) + "}}";
    // The keys are given out of order on purpose: jsoncpp keeps members sorted by name, so "a"
    // comes first in the stored text.
    request.entitlements = "{\"b\":[1,2],\"a\":\"x\"}";
    const TaskRequestValidation validation = factory->ValidateRequest(request, "strict", 3600, 60, nullptr);
    ASSERT_EQ(validation.status, StatusCode::Success) << validation.error.ToCompactString();
    ASSERT_TRUE(validation.archiveID.has_value());
    EXPECT_TRUE(Common::IsUuid(*validation.archiveID));
    EXPECT_EQ(*validation.archiveID,
              Common::ToLowerStringN(validation.archiveID->data(), validation.archiveID->size()));
    // The text can be compared as a whole because its members are sorted. The threat is stored
    // without the blanks around it that the request carries.
    EXPECT_EQ(
        validation.request,
        "{\"attributes\":0,\"cleanset\":60,\"entitlements\":{\"a\":\"x\",\"b\":[1,2]},\"file\":\"" + file +
            "\",\"fileid\":\"" + idText + "\",\"initiator\":\"scanner\",\"policy\":\"strict\",\"posted\":" +
            posted + ",\"retention\":3600,\"threat\":\"Eicar.Test\",\"upload\":false,\"user\":null}");
    // Validation only looks: nothing was set aside, and no archive was begun.
    EXPECT_EQ(DirectoryNames(files_), std::vector<std::string>{"sample.bin"});
    EXPECT_TRUE(DirectoryNames(archives_).empty());

    request.entitlements = "[1";
    // Serializing does not fail on broken entitlements; the error text takes their place in the
    // output.
    EXPECT_EQ(
        factory->SerializeRequest("t1", request).rfind("{\"entitlements\":\"Bad format of entitlements", 0),
        0u);
    request.entitlements.clear();
    // In contrast to the stored request, the threat keeps its blanks and there is no policy,
    // retention or posted identity. Empty entitlements become null.
    EXPECT_EQ(factory->SerializeRequest("t1", request),
              "{\"entitlements\":null,\"file\":\"" + file +
                  "\",\"fileid\":\"" + idText + "\",\"initiator\":\"scanner\",\"task_id\":\"t1\",\"threat\":\"  "
                  "Eicar.Test \"}");
}

TEST_F(PerformQuarantineTest, ValidationRefusals) {
    const std::string file = NewFile("sample.bin", "content");
    const std::string link = files_ + "/link";
    // A link as the last part of the path and a link in the middle of it are refused with
    // different statuses, so both are set up.
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const std::string linkedDirectory = files_ + "/linked";
    ASSERT_EQ(symlink(files_.c_str(), linkedDirectory.c_str()), 0);
    struct Case {
        std::string file;
        std::string threat;
        std::string entitlements;
        StatusCode status;
        std::string message;  // the start of the error text
        // Zero stands for a request without a file id, which is accepted; the rows that set a size
        // are refused for it.
        size_t fileIdSize = 0;
    };
    const std::vector<Case> cases = {
        {"files/sample.bin", "T", "", StatusCode::ErrorBadPath, "Not a full path: 'files/sample.bin'"},
        {files_ + "/missing", "T", "", StatusCode::ErrorNotFound, "Path not found: '" + files_ + "/missing'"},
        {link, "T", "", StatusCode::ErrorNotAFile, "Path is not a file: '" + link + "'"},
        {files_, "T", "", StatusCode::ErrorNotAFile, "Path is not a file: '" + files_ + "'"},
        {file, " \t ", "", StatusCode::ErrorBadThreatName,
         "Cannot initiate request to perform quarantine when threat name is empty"},
        {file, "T", "[1", StatusCode::ErrorInternal, "Bad format of entitlements for quarantine request"},
        {linkedDirectory + "/sample.bin", "T", "", StatusCode::ErrorBadPath,
         "Path leads through a symbolic link: '" + linkedDirectory + "/sample.bin'"},
        {file, "T", "", StatusCode::ErrorBadPath,
         "Can't accept request: the file id holds 4 bytes; it must be empty or the driver's file id of 16 bytes", 4},
        {file, "T", "", StatusCode::ErrorBadPath,
         "Can't accept request: the file id holds 17 bytes; it must be empty or the driver's file id of 16 bytes",
         DMCORE_FILE_ID_SIZE + 1},
    };
    StandardFileDeleter deleter;
    auto factory = Factory({}, deleter, true);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file + " / " + test.threat + " / " + test.entitlements);
        PerformRequest request = Request(test.file);
        request.threat = test.threat;
        request.entitlements = test.entitlements;
        // Sizes 4 and 17 lie on either side of the only non-empty size allowed, 16.
        const std::vector<uint8_t> fileID(test.fileIdSize, 1);
        request.fileid = Common::SizedBuffer(fileID.size(), fileID.data());
        const TaskRequestValidation validation = factory->ValidateRequest(request, "policy", 1, 1, nullptr);
        EXPECT_EQ(validation.status, test.status);
        // Only the start of the text is compared, so a parser's details may follow.
        EXPECT_EQ(validation.error.ToCompactString().rfind(test.message, 0), 0u)
            << validation.error.ToCompactString();
        // A refused request must not leave text behind that a caller could store and start.
        EXPECT_TRUE(validation.request.empty());
    }
    // Without forced validation an empty threat name is accepted.
    auto lenient = Factory({}, deleter, false);
    PerformRequest request = Request(file);
    request.threat = " ";
    EXPECT_EQ(lenient->ValidateRequest(request, "policy", 1, 1, nullptr).status, StatusCode::Success);
}

}  // namespace
}  // namespace Quarantine::PerformTesting
