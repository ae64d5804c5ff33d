#include "cleanset/cleanset_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "data_bus_test_support.h"

namespace Quarantine::Testing {
namespace {

// Restores adding entries while detection components ask and expired entries are removed:
// every answer comes from the table (never -1), and a path with a live row is never lost.
TEST(CleansetCacheConcurrency, AddsQueriesAndExpiriesInterleave) {
    TestSupport::TempDir dir;
    QuarantineDatabase database([](int, const std::string&) {});
    database.OpenDatabase(dir / "quarantine.db");
    CleansetCache cache(database, [](int, const std::string&) {});

    const std::string path = "/srv/shared.bin";
    const std::string liveMd5 = "11111111111111111111111111111111";
    cache.AddEntry(CleansetStorageEntry{path, liveMd5, "A", "B", Common::TimeNowUtc().seconds, 86400});

    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    std::atomic<int> liveMisses{0};
    std::vector<std::thread> threads;
    // Entries of other hashes that are expired at once; each query of them deletes them.
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            cache.AddEntry(CleansetStorageEntry{path, "E" + std::to_string(round % 7), "A", "B", 0, 1});
        }
    });
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            if (cache.IsFileRestored(CleansetStatusRequest{path, "E" + std::to_string(round % 7), "A", "B"}) < 0) {
                ++failures;
            }
        }
    });
    threads.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
            const int32_t answer = cache.IsFileRestored(CleansetStatusRequest{path, liveMd5, "A", "B"});
            if (answer < 0) {
                ++failures;
            } else if (answer == 0) {
                ++liveMisses;
            }
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(liveMisses.load(), 0);
    database.CloseDatabase();
}

}  // namespace
}  // namespace Quarantine::Testing
