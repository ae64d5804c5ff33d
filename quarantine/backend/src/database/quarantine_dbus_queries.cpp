#include <algorithm>
#include <unordered_set>
#include <vector>

#include "common/string_utils.h"
#include "database/quarantine_dbus_database.h"
#include "database/quarantine_dbus_sql.h"
#include "log_levels.h"

namespace Quarantine {

namespace {

// Identifiers per statement of a listing by identifiers. SQLite looks named parameters up
// one by one, so a statement with tens of thousands of them takes seconds to prepare;
// parts of this size stay fast and below any parameter limit SQLite is built with.
constexpr size_t IDENTIFIERS_PER_STATEMENT = 999;

struct ActivityRow {
    ActivityDatabaseEntry entry;
    std::optional<ActivityDatabaseProgress> progress;
};

// The closed set of columns an archive listing can be sorted by.
const char* SortColumn(int32_t sortBy) {
    switch (sortBy) {
        case SortByLocation:
            return "location";
        case SortByFile:
            return "file";
        case SortByThreat:
            return "threat";
        case SortByTimestamp:
            return "timestamp";
        default:
            return nullptr;
    }
}

// Columns in table order; filesize (in the history) and entitlements are not stored in the table.
void CollectArchives(StatementUse& select, std::vector<Core::ArchiveInfo>& rows) {
    while (select.Step()) {
        Core::ArchiveInfo info;
        info.archive = select.ColumnText(0);
        info.file = select.ColumnText(1);
        info.location = select.ColumnText(2);
        info.threat = select.ColumnText(3);
        info.md5 = select.ColumnText(4);
        info.sha1 = select.ColumnText(5);
        info.sha256 = select.ColumnText(6);
        info.initiator = select.ColumnText(7);
        info.policy = select.ColumnText(8);
        info.timestamp = static_cast<uint64_t>(select.ColumnInt64(9));
        info.retention = static_cast<uint64_t>(select.ColumnInt64(10));
        info.cleanset = static_cast<uint64_t>(select.ColumnInt64(11));
        info.attributes = static_cast<uint64_t>(select.ColumnInt64(12));
        rows.push_back(std::move(info));
    }
}

// Columns of activities_view in order.
void CollectActivities(StatementUse& select, std::vector<ActivityRow>& rows) {
    while (select.Step()) {
        ActivityRow row;
        row.entry.activity_id = select.ColumnText(0);
        row.entry.run_type = static_cast<ActivityRunType>(select.ColumnInt(1));
        row.entry.name = select.ColumnText(2);
        row.entry.state = select.ColumnInt(3);
        row.entry.created_at = select.ColumnInt64(4);
        row.entry.archive_id = select.ColumnOptionalText(5);
        if (select.ColumnType(6) != SQLITE_NULL) {
            row.entry.status = static_cast<StatusCode>(static_cast<uint32_t>(select.ColumnInt(6)));
        }
        row.entry.status_message = select.ColumnOptionalText(7);
        if (select.ColumnIsInteger(8) && select.ColumnIsInteger(9)) {
            row.progress = ActivityDatabaseProgress{static_cast<uint64_t>(select.ColumnInt64(8)),
                                                    static_cast<uint64_t>(select.ColumnInt64(9))};
        }
        rows.push_back(std::move(row));
    }
}

// "$first,$first+1,..." with `count` markers: the only text that goes into the identifier
// listing, so no caller text reaches the SQL.
std::string MarkerList(size_t first, size_t count) {
    std::string markers;
    for (size_t number = first; number < first + count; ++number) {
        if (!markers.empty()) {
            markers += ',';
        }
        markers += '$';
        markers += std::to_string(number);
    }
    return markers;
}

// One statement matches an identifier once however often it is listed; the split
// listing must not report it once per part.
std::vector<std::string> DistinctInOrder(const std::vector<std::string>& identifiers) {
    std::vector<std::string> distinct;
    std::unordered_set<std::string> seen;
    for (const std::string& identifier : identifiers) {
        if (seen.insert(identifier).second) {
            distinct.push_back(identifier);
        }
    }
    return distinct;
}

}  // namespace

void QuarantineDatabase::ListArchives(const QueryParameters& parameters, const ArchiveCallback& callback) {
    const uint32_t limit = parameters.limit.value_or(0);
    const char* column = limit != 0 ? SortColumn(parameters.sortBy) : nullptr;
    std::vector<Core::ArchiveInfo> rows;
    const Common::Error error = CatchError([&] {
        // The rows and their sizes are one view.
        DatabaseLockGuard lock(*this);
        // Limits and offsets are unsigned 32-bit: bound as 64-bit so that 2^31 and more do not
        // turn into a negative LIMIT (which means no limit at all).
        if (column) {
            PreparedStatement statement(
                *this, Common::ReplaceAll(parameters.ascending ? ARCHIVES_TABLE_SELECT_PAGE_ASC_SQL
                                                               : ARCHIVES_TABLE_SELECT_PAGE_DESC_SQL,
                                          "{0}", column));
            StatementUse select(statement);
            select.BindInt64(1, limit).BindInt64(2, parameters.offset);
            CollectArchives(select, rows);
        } else if (limit != 0) {
            StatementUse select = Use(DbStatement::ArchivesTableSelectDefaultWithLimit);
            select.BindInt64(1, limit);
            CollectArchives(select, rows);
        } else {
            StatementUse select = Use(DbStatement::ArchivesTableSelectDefault);
            CollectArchives(select, rows);
        }
        AddFileSizes(rows);
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Failed to select archives: " + error.ToCompactString());
        return;
    }
    for (const Core::ArchiveInfo& info : rows) {
        callback(info);
    }
}

void QuarantineDatabase::ReportArchiveInfo(const std::string& archiveID, const ArchiveCallback& callback) {
    std::vector<Core::ArchiveInfo> rows;
    const Common::Error error = CatchError([&] {
        DatabaseLockGuard lock(*this);
        {
            StatementUse select = Use(DbStatement::ArchivesTableSelectByID);
            select.BindText(1, archiveID);
            CollectArchives(select, rows);
        }
        AddFileSizes(rows);
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Failed to select archive " + archiveID + ": " + error.ToCompactString());
        return;
    }
    for (const Core::ArchiveInfo& info : rows) {
        callback(info);
    }
}

void QuarantineDatabase::ReportActivities(const ActivityQueryParameters& parameters,
                                          const ActivityCallback& callback) {
    std::vector<ActivityRow> rows;
    const Common::Error error = CatchError([&] {
        if (!parameters.activityIDs.empty()) {
            // All parts under one hold of the lock, so the listing is one consistent view.
            DatabaseLockGuard lock(*this);
            const std::vector<std::string> identifiers = DistinctInOrder(parameters.activityIDs);
            const char* sqlTemplate = parameters.stateFilter ? ACTIVITIES_VIEW_SELECT_BY_ID_WITH_STATE_SQL
                                                             : ACTIVITIES_VIEW_SELECT_BY_ID_SQL;
            const size_t firstMarker = parameters.stateFilter ? 2 : 1;
            // More identifiers than one statement takes parameters are listed in parts.
            const size_t markerLimit =
                static_cast<size_t>(sqlite3_limit(connection_, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
            const size_t partSize =
                std::clamp<size_t>(markerLimit - (firstMarker - 1), 1, IDENTIFIERS_PER_STATEMENT);
            for (size_t begin = 0; begin < identifiers.size(); begin += partSize) {
                const size_t count = std::min(partSize, identifiers.size() - begin);
                PreparedStatement statement(
                    *this, Common::ReplaceAll(sqlTemplate, "{0}", MarkerList(firstMarker, count)));
                StatementUse select(statement);
                if (parameters.stateFilter) {
                    select.BindInt(1, *parameters.stateFilter);
                }
                for (size_t i = 0; i < count; ++i) {
                    select.BindText(static_cast<int>(firstMarker + i), identifiers[begin + i]);
                }
                CollectActivities(select, rows);
            }
        } else if (parameters.stateFilter) {
            StatementUse select = Use(DbStatement::ActivitiesViewSelectAllWithState);
            select.BindInt(1, *parameters.stateFilter);
            CollectActivities(select, rows);
        } else {
            // Its parameter (state Created, left out) was bound at opening.
            StatementUse select = Use(DbStatement::ActivitiesViewSelectAll);
            CollectActivities(select, rows);
        }
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Failed to select activities: " + error.ToCompactString());
        return;
    }
    for (const ActivityRow& row : rows) {
        callback(row.entry, row.progress);
    }
}

void QuarantineDatabase::AddFileSizes(std::vector<Core::ArchiveInfo>& archives) {
    for (Core::ArchiveInfo& info : archives) {
        StatementUse select = Use(DbStatement::ArchivesHistoryTableSelectFileSize);
        select.BindText(1, info.archive);
        while (select.Step()) {
            info.filesize = static_cast<uint64_t>(select.ColumnInt64(0));
        }
    }
}

uint32_t QuarantineDatabase::GetStatistics() {
    uint32_t count = 0;
    const Common::Error error = CatchError([&] {
        StatementUse select = Use(DbStatement::ArchivesTableSelectCount);
        while (select.Step()) {
            count = static_cast<uint32_t>(select.ColumnInt64(0));
        }
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Can't select archives count: " + error.ToCompactString());
        return 0;
    }
    return count;
}

std::vector<std::string> QuarantineDatabase::SelectArchiveIDs() {
    std::vector<std::string> archiveIDs;
    PreparedStatement statement(*this, ARCHIVES_TABLE_SELECT_IDS_SQL);
    StatementUse select(statement);
    while (select.Step()) {
        archiveIDs.push_back(select.ColumnText(0));
    }
    return archiveIDs;
}

}  // namespace Quarantine
