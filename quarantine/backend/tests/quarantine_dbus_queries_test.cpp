/*
 * Checks how the database lists archives and activities: which rows come back, in what order, and
 * with which fields. Two fixtures fill the file, one with 300 archives and one with a few
 * activities in different states, and wrap the callback interface so that a listing returns a
 * vector. Expected archive orders are computed in memory from the same data that was registered,
 * not written out by hand. The last test closes the database and checks that each query logs its
 * failure without calling back.
 */
#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "database/quarantine_dbus_database.h"
#include "quarantine_dbus_test_support.h"

namespace {

using Quarantine::ActivityDatabaseEntry;
using Quarantine::ActivityDatabaseProgress;
using Quarantine::ActivityQueryParameters;
using Quarantine::ActivityRunType;
using Quarantine::ActivityState;
using Quarantine::DbStatement;
using Quarantine::QueryParameters;
using Quarantine::Core::ArchiveInfo;
using QuarantineTest::DatabaseFixture;
using QuarantineTest::MakeArchive;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr size_t ARCHIVE_COUNT = 300;

// Archives whose location, file, threat and timestamp orders all differ from each other
// and from the order of registration; every value is distinct, so each order is exact.
class ArchiveListingFixture : public DatabaseFixture {
protected:
    ArchiveListingFixture() {
        // Hundreds of single-row commits; the file's durability is of no interest here.
        database_.Execute("PRAGMA synchronous=OFF;");
        std::mt19937 random(12345);
        // One independent permutation of 0 to 299 for each of location, file, threat and
        // timestamp. The tests don't depend on a particular shuffle, since the expected order is
        // sorted from the archives kept in archives_.
        std::vector<size_t> keys[4];
        for (auto& key : keys) {
            key.resize(ARCHIVE_COUNT);
            std::iota(key.begin(), key.end(), 0);
            std::shuffle(key.begin(), key.end(), random);
        }
        for (size_t i = 0; i < ARCHIVE_COUNT; ++i) {
            ArchiveInfo info = MakeArchive("archive-" + std::to_string(i), 1600000000 + keys[3][i] * 60);
            info.location = "/loc/" + Padded(keys[0][i]);
            info.file = "file-" + Padded(keys[1][i]);
            info.threat = "Threat." + Padded(keys[2][i]);
            info.filesize = 100 + i;
            // Listings don't return entitlements, so they are emptied to keep the kept copy equal
            // to what is read back.
            info.entitlements.clear();
            database_.RegisterArchive(info);
            archives_.push_back(info);
        }
    }

    // Zero padding makes text order equal number order: 9 and 10 become "0009" and "0010", while
    // "9" would sort after "10". The value may have at most four digits, or the unsigned
    // subtraction wraps around.
    static std::string Padded(size_t value) {
        std::string text = std::to_string(value);
        return std::string(4 - text.size(), '0') + text;
    }

    static std::string SortValue(const ArchiveInfo& info, int32_t sortBy) {
        switch (sortBy) {
            case Quarantine::SortByLocation:
                return info.location;
            case Quarantine::SortByFile:
                return info.file;
            case Quarantine::SortByThreat:
                return info.threat;
            default:
                return std::to_string(info.timestamp);  // all of ten digits
        }
    }

    // The sort values are distinct within each key, so there are no ties and std::sort, which is
    // not stable, still gives one exact order.
    std::vector<std::string> Expected(int32_t sortBy, bool ascending) const {
        std::vector<ArchiveInfo> sorted = archives_;
        std::sort(sorted.begin(), sorted.end(), [&](const ArchiveInfo& a, const ArchiveInfo& b) {
            return ascending ? SortValue(a, sortBy) < SortValue(b, sortBy)
                             : SortValue(a, sortBy) > SortValue(b, sortBy);
        });
        std::vector<std::string> ids;
        for (const ArchiveInfo& info : sorted) {
            ids.push_back(info.archive);
        }
        return ids;
    }

    std::vector<std::string> List(const QueryParameters& parameters) {
        std::vector<std::string> ids;
        database_.ListArchives(parameters, [&](const ArchiveInfo& info) { ids.push_back(info.archive); });
        return ids;
    }

    std::vector<ArchiveInfo> archives_;
};

// Offsets run from 0 to 333 in steps of 37. The page at 296 holds the last 4 archives and the one
// at 333 is empty. The inner min caps the offset at 300, so the unsigned subtraction can't wrap.
// Joined together, the pages must equal the full order, with nothing repeated or skipped at the
// borders.
TEST_F(ArchiveListingFixture, PagesFollowEverySortKeyAndDirection) {
    constexpr uint32_t PAGE = 37;
    for (const int32_t sortBy : {Quarantine::SortByLocation, Quarantine::SortByFile, Quarantine::SortByThreat,
                                 Quarantine::SortByTimestamp}) {
        for (const bool ascending : {true, false}) {
            SCOPED_TRACE("sort key " + std::to_string(sortBy) + (ascending ? " ascending" : " descending"));
            std::vector<std::string> paged;
            for (uint32_t offset = 0; offset < ARCHIVE_COUNT + PAGE; offset += PAGE) {
                const std::vector<std::string> page = List({PAGE, offset, ascending, sortBy});
                EXPECT_EQ(page.size(),
                          std::min<size_t>(PAGE, ARCHIVE_COUNT - std::min<size_t>(offset, ARCHIVE_COUNT)));
                paged.insert(paged.end(), page.begin(), page.end());
            }
            EXPECT_EQ(paged, Expected(sortBy, ascending));
        }
    }
}

// A missing limit and a limit of 0 both mean no paging. Offset, direction and sort key are then
// ignored, though the parameters ask for ascending file order.
TEST_F(ArchiveListingFixture, WithoutPagingAllArchivesComeNewestFirst) {
    const std::vector<std::string> newestFirst = Expected(Quarantine::SortByTimestamp, false);
    EXPECT_EQ(List({std::nullopt, 5, true, Quarantine::SortByFile}), newestFirst);
    EXPECT_EQ(List({0u, 5, true, Quarantine::SortByFile}), newestFirst);
}

// Neither 0 nor 5 is a known sort key. The limit still applies, but the offset of 50 and the
// ascending direction don't.
TEST_F(ArchiveListingFixture, PageWithoutSortKeyIsTheNewestAndIgnoresTheOffset) {
    const std::vector<std::string> newestFirst = Expected(Quarantine::SortByTimestamp, false);
    const std::vector<std::string> newestTen(newestFirst.begin(), newestFirst.begin() + 10);
    EXPECT_EQ(List({10u, 50, true, 0}), newestTen);
    EXPECT_EQ(List({10u, 50, true, 5}), newestTen);
}

// SQLite takes a negative offset as 0, so a wrapped 0x80000000 would return ten archives instead
// of none. With the largest limit and offset 290, the 10 archives left of 300 come back.
TEST_F(ArchiveListingFixture, LargeLimitsAndOffsetsStayUnsigned) {
    // Bound as signed 32-bit these would become negative: no limit, no offset.
    EXPECT_THAT(List({10u, 0x80000000u, true, Quarantine::SortByFile}), IsEmpty());
    EXPECT_THAT(List({10u, 0xFFFFFFFFu, false, Quarantine::SortByThreat}), IsEmpty());
    EXPECT_EQ(List({0xFFFFFFFFu, 290, true, Quarantine::SortByLocation}).size(), 10u);
}

// The vector must hold exactly one entry before it is indexed, hence the ASSERT. An unknown
// identifier is not an error: the callback isn't called and nothing is logged.
TEST_F(ArchiveListingFixture, RowsCarryTheStoredFields) {
    const ArchiveInfo& expected = archives_[17];
    std::vector<ArchiveInfo> reported;
    database_.ReportArchiveInfo(expected.archive, [&](const ArchiveInfo& info) { reported.push_back(info); });
    ASSERT_EQ(reported.size(), 1u);
    const ArchiveInfo& info = reported[0];
    EXPECT_EQ(info.archive, expected.archive);
    EXPECT_EQ(info.file, expected.file);
    EXPECT_EQ(info.location, expected.location);
    EXPECT_EQ(info.threat, expected.threat);
    EXPECT_EQ(info.md5, expected.md5);
    EXPECT_EQ(info.sha1, expected.sha1);
    EXPECT_EQ(info.sha256, expected.sha256);
    EXPECT_EQ(info.initiator, expected.initiator);
    EXPECT_EQ(info.policy, expected.policy);
    EXPECT_EQ(info.timestamp, expected.timestamp);
    EXPECT_EQ(info.retention, expected.retention);
    EXPECT_EQ(info.cleanset, expected.cleanset);
    EXPECT_EQ(info.attributes, expected.attributes);
    EXPECT_EQ(info.filesize, expected.filesize);
    EXPECT_EQ(info.entitlements, "");

    database_.ReportArchiveInfo("unknown", [&](const ArchiveInfo& info) { reported.push_back(info); });
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(database_.GetStatistics(), ARCHIVE_COUNT);
    EXPECT_TRUE(TakeLog().empty());
}

// The three parameter sets cover a listing without paging, a page without a sort key and a sorted
// page, and each of them has to find the size. The sizes run from 100 to 399, so a row matched
// with the wrong archive's history would show.
TEST_F(ArchiveListingFixture, EveryListingCarriesTheSizeFromTheHistory) {
    std::map<std::string, uint64_t> registered;
    for (const ArchiveInfo& info : archives_) {
        registered[info.archive] = info.filesize;
    }
    for (const QueryParameters& parameters : {QueryParameters{}, QueryParameters{50u, 0, true, 0},
                                              QueryParameters{50u, 120, false, Quarantine::SortByFile}}) {
        SCOPED_TRACE("limit " + std::to_string(parameters.limit.value_or(0)) + ", sort key " +
                     std::to_string(parameters.sortBy));
        size_t listed = 0;
        database_.ListArchives(parameters, [&](const ArchiveInfo& info) {
            ++listed;
            EXPECT_EQ(info.filesize, registered.at(info.archive)) << info.archive;
        });
        EXPECT_EQ(listed, parameters.limit ? 50u : ARCHIVE_COUNT);
    }
}

TEST_F(ArchiveListingFixture, AnArchiveWithoutHistoryRowHasSizeZero) {
    // A file written while a registration was two statements without a transaction can hold one.
    const ArchiveInfo orphan = MakeArchive("orphan", 1900000000);
    // Its timestamp is later than all others in the fixture, so a page of one without a sort key
    // returns this archive. Both queries must still report it after its history row is gone, with
    // only the size falling back to 0.
    database_.RegisterArchive(orphan);
    database_.Execute("DELETE FROM archives_history WHERE archive_id='orphan';");
    std::vector<ArchiveInfo> reported;
    database_.ReportArchiveInfo(orphan.archive, [&](const ArchiveInfo& info) { reported.push_back(info); });
    database_.ListArchives({1u, 0, false, 0}, [&](const ArchiveInfo& info) { reported.push_back(info); });
    ASSERT_EQ(reported.size(), 2u);
    for (const ArchiveInfo& info : reported) {
        EXPECT_EQ(info.archive, orphan.archive);
        EXPECT_EQ(info.filesize, 0u);
        EXPECT_EQ(info.attributes, 4u);
    }
    EXPECT_TRUE(TakeLog().empty());
}

// Each listed archive is deleted from inside the callback, while the listing is still running. The
// listing must still deliver all three rows, and 297 of the 300 archives remain.
TEST_F(ArchiveListingFixture, CallbackMayCallBackIntoTheDatabase) {
    size_t seen = 0;
    database_.ListArchives({3u, 0, true, Quarantine::SortByFile}, [&](const ArchiveInfo& info) {
        database_.DeleteArchiveInfoFromDatabase(info.archive, Quarantine::ArchiveState::Deleted);
        ++seen;
    });
    EXPECT_EQ(seen, 3u);
    EXPECT_EQ(database_.GetStatistics(), ARCHIVE_COUNT - 3);
}

// Holds copies of what the callback receives, so a test can look at the rows after the listing has
// ended.
struct Reported {
    ActivityDatabaseEntry entry;
    std::optional<ActivityDatabaseProgress> progress;
};

// Writes activities through the database's own prepared statements, so the order of the bound
// parameters here must match those statements. An activity is an entry plus a progress row.
class ActivityListingFixture : public DatabaseFixture {
protected:
    void AddActivity(const std::string& id, ActivityState state, int64_t createdAt,
                     const std::optional<std::string>& archiveID = std::nullopt) {
        {
            // The inner block ends the use of the insert before the progress statement is taken.
            // The progress row gets only its identifier; until Progress fills it in, a listing
            // reports no progress for the activity.
            Quarantine::StatementUse insert = database_.Use(DbStatement::ActivitiesTableEmplaceNew);
            insert.BindText(1, id)
                .BindInt(2, static_cast<int32_t>(ActivityRunType::Requested))
                .BindText(3, name_)
                .BindInt(4, static_cast<int32_t>(state))
                .BindInt64(5, createdAt)
                .BindOptionalText(6, archiveID);
            insert.Run();
        }
        Quarantine::StatementUse progress = database_.Use(DbStatement::ProgressTableEmplaceNew);
        progress.BindText(1, id);
        progress.Run();
    }

    void Complete(const std::string& id, Quarantine::StatusCode status, const std::string& message) {
        Quarantine::StatementUse update = database_.Use(DbStatement::ActivitiesTableSetStateAndStatusByID);
        update.BindInt(1, static_cast<int32_t>(ActivityState::Completed))
            .BindInt(2, static_cast<int32_t>(status))
            .BindText(3, message)
            .BindText(4, id);
        update.Run();
    }

    void Progress(const std::string& id, int64_t current, int64_t total) {
        Quarantine::StatementUse update = database_.Use(DbStatement::ProgressTableUpdate);
        update.BindInt64(1, current).BindInt64(2, total).BindText(3, id);
        update.Run();
    }

    std::vector<Reported> Report(const ActivityQueryParameters& parameters) {
        std::vector<Reported> rows;
        database_.ReportActivities(parameters, [&](const ActivityDatabaseEntry& entry,
                                                   const std::optional<ActivityDatabaseProgress>& progress) {
            rows.push_back({entry, progress});
        });
        return rows;
    }

    std::vector<std::string> ReportIDs(const ActivityQueryParameters& parameters) {
        std::vector<std::string> ids;
        for (const Reported& row : Report(parameters)) {
            ids.push_back(row.entry.activity_id);
        }
        return ids;
    }

    // created 0, posted 1 and 2, running 3, completed 4, interrupted 5 (by creation time)
    void AddMixedActivities() {
        // Creation times rise from 100 to 105, which fixes the newest-first order. "completed"
        // starts as posted and is finished through Complete, so it is the one entry with a status
        // and a message.
        AddActivity("created", ActivityState::Created, 100);
        AddActivity("posted-a", ActivityState::Posted, 101, "archive-1");
        AddActivity("posted-b", ActivityState::Posted, 102);
        AddActivity("running", ActivityState::Running, 103);
        AddActivity("completed", ActivityState::Posted, 104, "archive-2");
        Complete("completed", Quarantine::StatusCode::ErrorNoArchive, "ErrorNoArchive: gone");
        AddActivity("interrupted", ActivityState::Interrupted, 105);
    }

    std::string name_ = "RESTORE";
};

// Created activities appear only when their state is asked for. The two posted ones are compared
// without regard to order.
TEST_F(ActivityListingFixture, DefaultListingLeavesOutCreatedAndIsNewestFirst) {
    AddMixedActivities();
    const std::vector<std::string> expected = {"interrupted", "completed", "running", "posted-b", "posted-a"};
    EXPECT_EQ(ReportIDs({}), expected);
    EXPECT_EQ(ReportIDs({}), expected);  // its binding survives repeated use
    EXPECT_THAT(ReportIDs({{}, static_cast<int32_t>(ActivityState::Created)}), ElementsAre("created"));
    EXPECT_THAT(ReportIDs({{}, static_cast<int32_t>(ActivityState::Posted)}),
                UnorderedElementsAre("posted-a", "posted-b"));
}

// Asking by identifier also returns a created activity, unlike the default listing. "running" is
// given twice but reported once, "unknown" is passed over, and a state narrows the result to rows
// that match both.
TEST_F(ActivityListingFixture, ByIdentifiersAndState) {
    AddMixedActivities();
    EXPECT_THAT(ReportIDs({{"running", "created", "unknown", "running"}, std::nullopt}),
                UnorderedElementsAre("running", "created"));
    EXPECT_THAT(ReportIDs({{"posted-a", "running", "posted-b"}, static_cast<int32_t>(ActivityState::Posted)}),
                UnorderedElementsAre("posted-a", "posted-b"));
    EXPECT_THAT(ReportIDs({{"running"}, static_cast<int32_t>(ActivityState::Completed)}), IsEmpty());
    EXPECT_TRUE(TakeLog().empty());
}

// Rows asked for by identifier are matched by name, not position. "completed" and "posted-b" do
// have progress rows, but without values, so their progress must come back empty rather than as 0
// of 0. Columns never set stay without a value too.
TEST_F(ActivityListingFixture, EntriesCarryOptionalColumnsAndProgress) {
    AddMixedActivities();
    Progress("running", 40, 100);
    const std::vector<Reported> rows = Report({{"running", "completed", "posted-b"}, std::nullopt});
    ASSERT_EQ(rows.size(), 3u);
    for (const Reported& row : rows) {
        SCOPED_TRACE(row.entry.activity_id);
        EXPECT_EQ(row.entry.name, "RESTORE");
        EXPECT_EQ(row.entry.run_type, ActivityRunType::Requested);
        if (row.entry.activity_id == "running") {
            ASSERT_TRUE(row.progress.has_value());
            EXPECT_EQ(row.progress->current, 40u);
            EXPECT_EQ(row.progress->total, 100u);
            EXPECT_EQ(row.entry.state, static_cast<int32_t>(ActivityState::Running));
            EXPECT_EQ(row.entry.created_at, 103);
        } else if (row.entry.activity_id == "completed") {
            EXPECT_FALSE(row.progress.has_value());
            EXPECT_EQ(row.entry.archive_id, "archive-2");
            EXPECT_EQ(row.entry.status, Quarantine::StatusCode::ErrorNoArchive);
            EXPECT_EQ(row.entry.status_message, "ErrorNoArchive: gone");
        } else {
            EXPECT_FALSE(row.progress.has_value());
            EXPECT_FALSE(row.entry.archive_id.has_value());
            EXPECT_FALSE(row.entry.status.has_value());
            EXPECT_FALSE(row.entry.status_message.has_value());
        }
    }
}

TEST_F(ActivityListingFixture, MoreIdentifiersThanOneStatementTakes) {
    AddMixedActivities();
    // Beyond SQLite's parameter limit (32766 by default), so the listing goes in parts.
    std::vector<std::string> ids = {"posted-a"};
    // The real identifiers sit at both ends of a list of 40003, so they fall into the first and
    // the last part. The parts must be joined without losing or repeating a row, and the state
    // filter must apply to each.
    for (int i = 0; i < 40000; ++i) {
        ids.push_back("missing-" + std::to_string(i));
    }
    ids.push_back("running");
    ids.push_back("posted-b");
    EXPECT_THAT(ReportIDs({ids, std::nullopt}), UnorderedElementsAre("posted-a", "running", "posted-b"));
    EXPECT_THAT(ReportIDs({ids, static_cast<int32_t>(ActivityState::Posted)}),
                UnorderedElementsAre("posted-a", "posted-b"));
    EXPECT_TRUE(TakeLog().empty());
}

// Put into the SQL text, the quote would close the literal and OR 1=1 would match every activity.
// As a bound value it is just an identifier that no row has, so "running" alone is returned.
TEST_F(ActivityListingFixture, IdentifiersAreBoundNotSpliced) {
    AddMixedActivities();
    EXPECT_THAT(ReportIDs({{"x') OR 1=1 --", "running"}, std::nullopt}), ElementsAre("running"));
}

// Listings report failure through the log, not by throwing, and the count falls back to 0. The
// four log lines follow the order of the four calls.
TEST_F(DatabaseFixture, FailedListingsCallNothingAndLog) {
    database_.CloseDatabase();
    size_t calls = 0;
    database_.ListArchives({}, [&](const ArchiveInfo&) { ++calls; });
    database_.ReportArchiveInfo("a", [&](const ArchiveInfo&) { ++calls; });
    database_.ReportActivities(
        {}, [&](const ActivityDatabaseEntry&, const std::optional<ActivityDatabaseProgress>&) { ++calls; });
    EXPECT_EQ(database_.GetStatistics(), 0u);
    EXPECT_EQ(calls, 0u);
    EXPECT_THAT(TakeLog(), ElementsAre("2:Failed to select archives: database is not open",
                                       "2:Failed to select archive a: database is not open",
                                       "2:Failed to select activities: database is not open",
                                       "2:Can't select archives count: database is not open"));
}

}  // namespace
