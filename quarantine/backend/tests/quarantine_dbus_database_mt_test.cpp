/*
 * Puts one database under load from four writing and two reading threads and then checks the final
 * state of every archive. Readers repeat their queries until the writers' counter reaches zero,
 * and the checks start after all threads are joined.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "database/quarantine_dbus_database.h"
#include "quarantine_dbus_test_support.h"

namespace {

using Quarantine::ArchiveState;
using QuarantineTest::DatabaseFixture;
using QuarantineTest::MakeArchive;

constexpr int WRITERS = 4;
constexpr int ARCHIVES_PER_WRITER = 40;

// Unique per writer and index, as in w2-7 for writer 2 and index 7, so writers do not touch each
// other's rows.
std::string ArchiveID(int writer, int index) {
    return "w" + std::to_string(writer) + "-" + std::to_string(index);
}

// Writers register archives and delete every second one while readers list, look up and
// count; the one connection is shared by all of them through the database lock.
TEST_F(DatabaseFixture, ConcurrentWritersAndReadersShareTheConnection) {
    // SQLite then does not wait for the disk at each commit, which speeds up the 160
    // registrations; the data need not survive a crash.
    database_.Execute("PRAGMA synchronous=OFF;");
    std::atomic<int> writersLeft{WRITERS};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < WRITERS; ++writer) {
        // The writer number is captured by value because the loop changes it while the threads
        // run.
        threads.emplace_back([&, writer] {
            for (int index = 0; index < ARCHIVES_PER_WRITER; ++index) {
                database_.RegisterArchive(MakeArchive(ArchiveID(writer, index), 1000 + index));
                if (index % 2 == 1) {
                    database_.DeleteArchiveInfoFromDatabase(ArchiveID(writer, index), ArchiveState::Deleted);
                }
            }
            --writersLeft;
        });
    }
    // Readers only raise this flag; it is checked once, after the join.
    std::atomic<bool> readerSawBadRow{false};
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            while (writersLeft.load() > 0) {
                // Each listed archive must also be known to the history; Unknown would mean the
                // two disagree.
                database_.ListArchives(
                    {10u, 0, true, Quarantine::SortByFile}, [&](const Quarantine::Core::ArchiveInfo& info) {
                        // A callback may use the database again.
                        if (database_.QueryArchiveStateFromHistory(info.archive) == ArchiveState::Unknown) {
                            readerSawBadRow = true;
                        }
                    });
                database_.GetStatistics();
                database_.ReportActivities({}, [](const auto&, const auto&) {});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_FALSE(readerSawBadRow.load());
    EXPECT_TRUE(TakeLog().empty());
    // 4 * 40 / 2 = 80: each writer deleted its 20 odd indexes and left the 20 even ones.
    EXPECT_EQ(database_.GetStatistics(), static_cast<uint32_t>(WRITERS * ARCHIVES_PER_WRITER / 2));
    for (int writer = 0; writer < WRITERS; ++writer) {
        for (int index = 0; index < ARCHIVES_PER_WRITER; ++index) {
            EXPECT_EQ(database_.QueryArchiveStateFromHistory(ArchiveID(writer, index)),
                      index % 2 == 1 ? ArchiveState::Deleted : ArchiveState::Quarantined);
        }
    }
}

}  // namespace
