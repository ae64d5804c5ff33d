/*
 * Tests the cache of restored files over a real database file. It answers 1 for a restored file, 0
 * for one that isn't and -1 when the table can't be read. Entries go in through the cache, the
 * clock is moved by hand, and the rows are read back separately from the same file. Closing the
 * database serves as a probe: a 0 after that shows that the path is no longer held in memory, as a
 * held path would give -1.
 */
#include "cleanset/cleanset_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data_bus_test_support.h"

namespace Quarantine::Testing {
namespace {

constexpr int64_t kNow = 1700000000;
const std::string kPath = "/srv/files/tool.bin";
const std::string kMd5 = "0CC175B9C0F1B6A831C399E269772661";
const std::string kSha1 = "86F7E437FAA5A7FCE15D1DDCB9EAEAEA377667B8";
const std::string kSha256 = "CA978112CA1BBDCAFAC231B39A23DC4DA786EFF8147C4E72B9807785AFEE48BB";

// A cache over a real database file, with a clock the test sets; `onClock` runs each time the
// cache reads it, before it decides about the rows it read.
class CleansetCacheTest : public ::testing::Test {
protected:
    // The cache is a member and so is built before this body opens the database; its constructor
    // can't have read the table.
    CleansetCacheTest() {
        database_.OpenDatabase(dir_ / "quarantine.db");
        file_ = std::make_unique<DatabaseFile>(dir_ / "quarantine.db");
    }
    ~CleansetCacheTest() override { database_.CloseDatabase(); }

    // Entries share their SHA-1 and SHA-256 and differ only in path and MD5, which the tests on
    // deletion and selection build on.
    static CleansetStorageEntry Entry(int64_t timestamp, int64_t ttl, const std::string& path = kPath,
                                      const std::string& md5 = kMd5) {
        return CleansetStorageEntry{path, md5, kSha1, kSha256, timestamp, ttl};
    }
    static CleansetStatusRequest Request(const std::string& path = kPath, const std::string& md5 = kMd5,
                                         const std::string& sha1 = kSha1, const std::string& sha256 = kSha256) {
        return CleansetStatusRequest{path, md5, sha1, sha256};
    }
    std::vector<std::string> Rows() {
        return file_->Rows("SELECT md5,path,timestamp,ttl FROM cleanset ORDER BY md5;");
    }

    // The order of these members matters: the cache uses the log, the database, the clock value
    // and the hook, and must be destroyed before them. The directory goes last.
    TestSupport::TempDir dir_;
    LogRecorder log_;
    QuarantineDatabase database_{log_.Logger()};
    std::atomic<int64_t> now_{kNow};
    std::function<void()> onClock;
    CleansetCache cache_{database_, log_.Logger(), [this] {
                             if (onClock) {
                                 onClock();
                             }
                             return now_.load();
                         }};
    std::unique_ptr<DatabaseFile> file_;
};

TEST_F(CleansetCacheTest, PathNeverRestoredIsAnsweredWithoutTheDatabase) {
    cache_.AddEntry(Entry(kNow, 600));
    database_.CloseDatabase();
    // Drops the line logged by AddEntry, so that the empty log below speaks for the query alone.
    log_.Clear();
    EXPECT_EQ(cache_.IsFileRestored(Request("/srv/files/other.bin")), 0);
    EXPECT_TRUE(log_.Lines().empty());
    // A restored path does need the table, and says when it cannot read it.
    EXPECT_EQ(cache_.IsFileRestored(Request()), -1);
    EXPECT_TRUE(log_.Has("2 Failed to query quarantine cache for file '" + kPath + "'"));
}

TEST_F(CleansetCacheTest, EntryIsValidUntilItsTimeToLiveEnds) {
    cache_.AddEntry(Entry(kNow, 600));
    EXPECT_TRUE(log_.Has("0 Cache the fact that file '" + kPath + "' is restored from quarantine"));
    struct Case {
        int64_t now;
        int32_t answer;
    };
    // An entry dated 100 seconds ahead of the clock is valid too. With a time to live of 600, an
    // age of 599 is the last one accepted.
    for (const Case test : {Case{kNow - 100, 1}, Case{kNow, 1}, Case{kNow + 599, 1}}) {
        SCOPED_TRACE(test.now);
        now_ = test.now;
        EXPECT_EQ(cache_.IsFileRestored(Request()), test.answer);
    }
    EXPECT_TRUE(log_.Has("0 File '" + kPath + "' status: restored from quarantine"));

    // The hashes are compared as text: another letter case matches nothing.
    EXPECT_EQ(cache_.IsFileRestored(Request(kPath, "0cc175b9c0f1b6a831c399e269772661", "", "")), 0);
    // Any one hash is enough to find the row.
    EXPECT_EQ(cache_.IsFileRestored(Request(kPath, "", "", kSha256)), 1);

    // At an age of exactly 600 the entry has expired, so valid means an age below the time to
    // live.
    now_ = kNow + 600;
    EXPECT_EQ(cache_.IsFileRestored(Request()), 0);
    EXPECT_TRUE(log_.Has("0 File '" + kPath + "' TTL expired, file was deleted from cleanset cache"));
    EXPECT_TRUE(Rows().empty());
    // The path left the set: the next answer needs no database.
    database_.CloseDatabase();
    EXPECT_EQ(cache_.IsFileRestored(Request()), 0);
}

TEST_F(CleansetCacheTest, ExpiredRowGoesOnlyWhenTheRequestGaveAllItsHashes) {
    cache_.AddEntry(Entry(kNow, 600));
    now_ = kNow + 1000;
    // One hash is enough to find the expired row and answer 0, but the row stays until a request
    // names all three.
    EXPECT_EQ(cache_.IsFileRestored(Request(kPath, "", "", kSha256)), 0);
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(cache_.IsFileRestored(Request()), 0);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(CleansetCacheTest, ZeroTimeToLiveIsNeverValid) {
    // An age of 0 isn't below a time to live of 0, so the entry has expired in the second it is
    // added.
    cache_.AddEntry(Entry(kNow, 0));
    EXPECT_EQ(cache_.IsFileRestored(Request()), 0);
    EXPECT_TRUE(Rows().empty());
}

TEST_F(CleansetCacheTest, SameEntryAddedAgainReplacesItsRow) {
    cache_.AddEntry(Entry(kNow, 600));
    cache_.AddEntry(Entry(kNow + 50, 900));
    // Path and hashes are the same, so one row remains, with the later timestamp and the new time
    // to live.
    EXPECT_EQ(Rows(), std::vector<std::string>{kMd5 + "|" + kPath + "|" + std::to_string(kNow + 50) + "|900"});
}

TEST_F(CleansetCacheTest, PathStaysRestoredWhileARowOfOtherHashesNamesIt) {
    const std::string otherMd5 = "92EB5FFEE6AE2FEC3AD71C777531578F";
    cache_.AddEntry(Entry(kNow, 600));
    cache_.AddEntry(Entry(kNow, 600, kPath, otherMd5));
    // Only the MD5 tells the two rows apart, so this must remove the first and leave the second.
    cache_.DeleteEntry(CleansetStorageQuery{kMd5, kSha1, kSha256}, kPath);
    EXPECT_EQ(Rows().size(), 1u);
    EXPECT_EQ(cache_.IsFileRestored(Request(kPath, otherMd5)), 1);

    // The last row of the path takes the path with it.
    cache_.DeleteEntry(CleansetStorageQuery{otherMd5, kSha1, kSha256}, kPath);
    database_.CloseDatabase();
    // An answer of 0 and not -1 shows that the path went together with its last row.
    EXPECT_EQ(cache_.IsFileRestored(Request(kPath, otherMd5)), 0);
}

TEST_F(CleansetCacheTest, RowRenewedWhileAnExpiryWasDecidedStays) {
    cache_.AddEntry(Entry(kNow, 600));
    now_ = kNow + 1000;
    // Between reading the expired row and deleting it, a restore renews it.
    onClock = [this] {
        onClock = nullptr;
        cache_.AddEntry(Entry(kNow + 1000, 600));
    };
    // The answer rests on the expired row read before the renewal and is still 0. The deletion
    // must spare the renewed row, which the next query then finds valid.
    EXPECT_EQ(cache_.IsFileRestored(Request()), 0);
    EXPECT_EQ(Rows(), std::vector<std::string>{kMd5 + "|" + kPath + "|" + std::to_string(kNow + 1000) + "|600"});
    EXPECT_EQ(cache_.IsFileRestored(Request()), 1);
}

TEST_F(CleansetCacheTest, EnumerationSelectsByTheGivenHashes) {
    const std::string otherMd5 = "92EB5FFEE6AE2FEC3AD71C777531578F";
    cache_.AddEntry(Entry(kNow, 600));
    cache_.AddEntry(Entry(kNow, 600, "/srv/other", otherMd5));
    struct Case {
        CleansetStorageQuery query;
        size_t rows;
    };
    // An empty hash sets no condition, and the given ones must all match. The shared SHA-1 and
    // SHA-256 select both rows; adding kMd5 narrows that to one.
    const Case cases[] = {
        {{"", "", ""}, 2},        {{kMd5, "", ""}, 1},        {{otherMd5, kSha1, ""}, 1},
        {{"", kSha1, kSha256}, 2}, {{kMd5, kSha1, kSha256}, 1}, {{"", "", "00"}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.query.md5 + "/" + test.query.sha1 + "/" + test.query.sha256);
        size_t rows = 0;
        EXPECT_TRUE(cache_.EnumerateEntries(test.query, [&rows](const CleansetStorageEntry&) { ++rows; }));
        EXPECT_EQ(rows, test.rows);
    }
    database_.CloseDatabase();
    bool called = false;
    // False means that the table couldn't be read; a query that matches nothing, like the "00"
    // case above, returns true.
    EXPECT_FALSE(cache_.EnumerateEntries({}, [&called](const CleansetStorageEntry&) { called = true; }));
    EXPECT_FALSE(called);
}

TEST_F(CleansetCacheTest, ReloadTakesThePathsFromTheTable) {
    // The row is written past the cache, which doesn't know the path and answers 0 although the
    // row is valid. Only the reload makes it known.
    file_->Execute("INSERT INTO cleanset VALUES('" + kMd5 + "','" + kSha1 + "','" + kSha256 + "','" + kPath + "'," +
                  std::to_string(kNow) + ",600);");
    EXPECT_EQ(cache_.IsFileRestored(Request()), 0);
    cache_.ReloadRestoredPaths();
    EXPECT_EQ(cache_.IsFileRestored(Request()), 1);
}

}  // namespace
}  // namespace Quarantine::Testing
