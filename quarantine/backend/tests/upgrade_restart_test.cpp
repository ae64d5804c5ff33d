/*
 * Interrupts the upgrade of legacy archives in two ways, by SIGKILL of a forked backend and by
 * Stop() in the same process, then starts a backend over the same directories and checks that the
 * archives end up converted. Both tests use a 24 MiB sample to make one conversion last long
 * enough to be caught midway, and both read the outcome from the database and the file system.
 */
#include <gtest/gtest.h>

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

class UpgradeRestartTest : public UpgradeTest {
protected:
    // Runs the backend in a child process that converts until it is killed.
    pid_t StartChildBackend() {
        // The fork has to come before this process starts a backend of its own, because only the
        // forking thread goes on in the child. A failed fork returns -1, which the caller must
        // check.
        const pid_t pid = fork();
        if (pid == 0) {
            StartWithPolicy();
            // pause() returns after a handled signal, so the loop keeps the child from falling
            // through into the parent's test body.
            for (;;) {
                pause();
            }
        }
        return pid;
    }

    // Polls until `done` holds; the database may not even exist yet.
    template <typename Condition>
    bool Eventually(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                // The order matters: the condition may query the database, so it is not evaluated
                // before the storage file exists.
                if (Exists(config_.storagePath) && done()) {
                    return true;
                }
            } catch (const std::runtime_error&) {
                // The table is not there yet.
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

TEST_F(UpgradeRestartTest, KillDuringABulkUpgradeConvertsEachArchiveOnce) {
    std::vector<Legacy> legacies;
    // The ages of 30, 20 and 10 seconds fix the order of work, oldest first, so the large archive
    // comes up right after the first one is done.
    legacies.push_back(MakeLegacy("first.txt", "first sample", 30));
    // Large enough that the kill most likely lands while it is being copied.
    legacies.push_back(MakeLegacy("second.bin", TestSupport::PseudoRandomBytes(24 << 20), 20));
    legacies.push_back(MakeLegacy("third.txt", "third sample", 10));
    for (const Legacy& legacy : legacies) {
        MakeDotFile(legacy);
    }

    const pid_t child = StartChildBackend();
    ASSERT_GT(child, 0);
    const bool firstDone = Eventually([&] { return Entry(legacies[0]) == "0|0" && !Exists(legacies[0].dotFile); });
    // Kill and reap the child before asserting firstDone, so that a timeout leaves no backend
    // running on the same files.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(firstDone);
    ASSERT_TRUE(WIFSIGNALED(status));

    // Unlike StartWithPolicy(), this applies no policy before the deferred tasks are scheduled.
    Start();
    Backend().ScheduleDeferredTasks();
    // The dot files are polled too, since their removal is a deferred activity apart from the
    // conversion.
    ASSERT_TRUE(Eventually([&] {
        return Database().Value("SELECT count(*) FROM upgrade WHERE processable=1") == "0" &&
               !Exists(legacies[1].dotFile) && !Exists(legacies[2].dotFile);
    }));
    for (const Legacy& legacy : legacies) {
        SCOPED_TRACE(legacy.dotFile);
        EXPECT_EQ(Entry(legacy), "0|0");
        // One row in each table shows that the archive caught midway was not recorded a second
        // time.
        EXPECT_EQ(Database().Value("SELECT count(*) FROM archives WHERE archive=" + Quoted(legacy.id)), "1");
        EXPECT_EQ(Database().Value("SELECT count(*) FROM archives_history WHERE archive_id=" + Quoted(legacy.id)),
                  "1");
        EXPECT_EQ(EntryData(ArchivePath(legacy), Core::ARCHIVE_ENTRY_DATA), legacy.sample);
        EXPECT_FALSE(Exists(config_.dataPath + "/" + legacy.id + ".part"));
    }
}

}  // namespace
}  // namespace Quarantine::Testing

namespace Quarantine::Testing {
namespace {

TEST_F(UpgradeTest, ShutdownDuringAConversionRecordsNothingAndTheNextStartConverts) {
    const Legacy large = MakeLegacy("large.bin", TestSupport::PseudoRandomBytes(24 << 20), 20);
    const Legacy next = MakeLegacy("next.txt", "next", 10);
    MakeDotFile(large);
    MakeDotFile(next);
    StartWithPolicy();
    // Stop() must fall within the conversion: state 2 is awaited because state 3 would mean that
    // it had completed.
    ASSERT_TRUE(WaitForValue("SELECT state FROM activities WHERE name='UPGRADE' AND archive_id=" + Quoted(large.id),
                             "2"));
    Stop();
    // Still processable and without a status, so the next start takes up both entries.
    EXPECT_EQ(Entry(large), "1|NULL");
    EXPECT_EQ(Entry(next), "1|NULL");
    EXPECT_FALSE(Exists(ArchivePath(large)));
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "0");

    Start();
    Backend().ScheduleDeferredTasks();
    EXPECT_TRUE(log_.Has("0 Deleted artifact of aborted quarantine request: '" + config_.dataPath + "/" + large.id +
                         ".part'"));
    ASSERT_TRUE(WaitForValue("SELECT count(*) FROM upgrade WHERE processable=0 AND status=0", "2"));
    EXPECT_EQ(EntryData(ArchivePath(large), Core::ARCHIVE_ENTRY_DATA), large.sample);
}

}  // namespace
}  // namespace Quarantine::Testing
