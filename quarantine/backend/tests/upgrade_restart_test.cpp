/*
 * Checks that an upgrade cut short is completed by the next start, with no archive converted twice
 * and nothing left behind. The first test forks a child backend, freezes the thread that logs a
 * chosen line, kills the process there and lets a backend in the parent finish on the same
 * directories and database. It runs once for each kill point. The other test stops a backend in an
 * orderly way in the middle of a large conversion and starts it again.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/os_path.h"
#include "testsupport/files.h"
#include "upgrade_test_support.h"

namespace Quarantine::Testing {
namespace {

// Where the first run is killed, while it converts the second of three archives.
enum class KillPoint {
    BeforeWriting,           // its archive's queue is locked, nothing written yet
    AfterLeavingWorkList,    // converted, registered, out of the work list, dot file still there
    WhileDeletingDotFile,    // a deferred dot-file deletion has started
};

class UpgradeRestartTest : public UpgradeTest, public ::testing::WithParamInterface<KillPoint> {
protected:
    // Runs the backend in a child process whose logger stops the thread that logs a line
    // containing `fragment` and tells the parent through the pipe; the parent then kills it
    // there.
    pid_t StartChildStoppingAt(const std::string& fragment) {
        if (pipe(stopped_) != 0) {
            return -1;
        }
        // The fork comes before the parent starts a backend of its own, since only the calling
        // thread lives on in a child. The pipe has to exist by then for both processes to share
        // it.
        const pid_t pid = fork();
        if (pid == 0) {
            close(stopped_[0]);
            const int notify = stopped_[1];
            backend_ = CreateDataBus(
                config_,
                [fragment, notify](int, const std::string& text) {
                    if (text.find(fragment) != std::string::npos) {
                        (void)!write(notify, "s", 1);
                        // The logger never returns, so the logging thread cannot take the step
                        // that follows the line. Other threads run on until the kill.
                        for (;;) {
                            pause();
                        }
                    }
                },
                impersonation_, processCache_, driverManager_.Provider(), driverManager_.Decorator(), listener_);
            ApplyPolicy(864000, 600, "policy");
            Backend().ScheduleDeferredTasks();
            // The child must not return, or it would run the rest of the test as a second parent.
            for (;;) {
                pause();
            }
        }
        // With the parent's copy of the write end closed, a child that dies early closes the pipe,
        // and WaitStopped reads zero bytes instead of waiting out its patience.
        close(stopped_[1]);
        return pid;
    }

    // True once the child has reached its point.
    bool WaitStopped() {
        pollfd descriptor{stopped_[0], POLLIN, 0};
        char byte = 0;
        // True only if a byte arrived in time; a timeout, an error and a closed pipe all give
        // false.
        const bool reached = poll(&descriptor, 1, kPatienceMilliseconds) == 1 && read(stopped_[0], &byte, 1) == 1;
        close(stopped_[0]);
        return reached;
    }

    // Polls until `done` holds.
    template <typename Condition>
    bool Eventually(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    static std::string Fragment(KillPoint point, const Legacy& converting) {
        switch (point) {
            case KillPoint::BeforeWriting:
                return "Tasks queue 'archive:" + converting.id + "' is now locked";
            case KillPoint::AfterLeavingWorkList:
                return "Schedule deletion of file '" + converting.dotFile + "' on upgrade";
            case KillPoint::WhileDeletingDotFile:
                // This text names no archive, so the first deferred deletion to start triggers it,
                // whichever dot file it is for. The other two fragments are tied to the archive
                // passed in.
                return "/RMFILE-ON-UPGRADE): started";
        }
        return std::string();
    }

    int stopped_[2] = {-1, -1};
};

TEST_P(UpgradeRestartTest, KillDuringABulkUpgradeConvertsEachArchiveOnceAndDeletesEveryDotFile) {
    std::vector<Legacy> legacies;
    // The last argument is the age in seconds and the oldest goes first, so 30, 20, 10 gives the
    // order of the list and `legacies[1]` is converted second.
    legacies.push_back(MakeLegacy("first.txt", "first sample", 30));
    legacies.push_back(MakeLegacy("second.bin", TestSupport::PseudoRandomBytes(1 << 20), 20));
    legacies.push_back(MakeLegacy("third.txt", "third sample", 10));
    for (const Legacy& legacy : legacies) {
        MakeDotFile(legacy);
    }

    const pid_t child = StartChildStoppingAt(Fragment(GetParam(), legacies[1]));
    ASSERT_GT(child, 0);
    const bool reached = WaitStopped();
    // The child is killed and reaped before any assertion on `reached`, since a failed assertion
    // returns and would leave it running.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(reached);
    // Death by signal shows that the child did not exit on its own before the kill.
    ASSERT_TRUE(WIFSIGNALED(status));

    Start();
    Backend().ScheduleDeferredTasks();
    // A vanished dot file alone is not enough: the work list and the placeholder table must be
    // empty of pending rows too.
    ASSERT_TRUE(Eventually([&] {
        for (const Legacy& legacy : legacies) {
            if (Exists(legacy.dotFile)) {
                return false;
            }
        }
        return Database().Value("SELECT count(*) FROM upgrade WHERE processable=1") == "0" &&
               Database().Value("SELECT count(*) FROM upgrade_placeholders") == "0";
    }));
    for (const Legacy& legacy : legacies) {
        SCOPED_TRACE(legacy.dotFile);
        EXPECT_EQ(Entry(legacy), "0|0");
        // A conversion repeated after the kill would show as a second row here or in the history.
        EXPECT_EQ(Database().Value("SELECT count(*) FROM archives WHERE archive=" + Quoted(legacy.id)), "1");
        EXPECT_EQ(Database().Value("SELECT count(*) FROM archives_history WHERE archive_id=" + Quoted(legacy.id)),
                  "1");
        EXPECT_EQ(EntryData(ArchivePath(legacy), Core::ARCHIVE_ENTRY_DATA), legacy.sample);
        EXPECT_FALSE(Exists(config_.dataPath + "/" + legacy.id + ".part"));
    }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, UpgradeRestartTest,
                         ::testing::Values(KillPoint::BeforeWriting, KillPoint::AfterLeavingWorkList,
                                           KillPoint::WhileDeletingDotFile));

}  // namespace
}  // namespace Quarantine::Testing

namespace Quarantine::Testing {
namespace {

TEST_F(UpgradeTest, ShutdownDuringAConversionRecordsNothingAndTheNextStartConverts) {
    // The 24 MiB sample keeps the conversion going long enough for Stop to land inside it. Its age
    // of 20 puts it ahead of `next`, at 10.
    const Legacy large = MakeLegacy("large.bin", TestSupport::PseudoRandomBytes(24 << 20), 20);
    const Legacy next = MakeLegacy("next.txt", "next", 10);
    MakeDotFile(large);
    MakeDotFile(next);
    StartWithPolicy();
    ASSERT_TRUE(WaitForValue("SELECT state FROM activities WHERE name='UPGRADE' AND archive_id=" + Quoted(large.id),
                             "2"));
    Stop();
    // Still processable and without a status: the interrupted conversion counts neither as done
    // nor as failed, so the next start takes it up again.
    EXPECT_EQ(Entry(large), "1|NULL");
    EXPECT_EQ(Entry(next), "1|NULL");
    EXPECT_FALSE(Exists(ArchivePath(large)));
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "0");

    Start();
    Backend().ScheduleDeferredTasks();
    // The aborted run left its partial file behind, and the log is read without waiting, so the
    // removal must be logged by the time ScheduleDeferredTasks returns.
    EXPECT_TRUE(log_.Has("0 Deleted artifact of aborted quarantine request: '" + config_.dataPath + "/" + large.id +
                         ".part'"));
    ASSERT_TRUE(WaitForValue("SELECT count(*) FROM upgrade WHERE processable=0 AND status=0", "2"));
    EXPECT_EQ(EntryData(ArchivePath(large), Core::ARCHIVE_ENTRY_DATA), large.sample);
}

}  // namespace
}  // namespace Quarantine::Testing
