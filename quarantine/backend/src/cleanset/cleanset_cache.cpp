/*
 * Records restored files in a database table and answers whether a given file is still exempt from
 * quarantine. A lookup tries the in-memory path set first; only on a hit does it read the rows by
 * hash, compare paths and test the age of each match, deleting expired ones on the way. Row
 * changes and the matching set changes happen under one exclusive lock, so the two can't drift
 * apart between concurrent adds and removals. The set starts empty, so ReloadRestoredPaths has to
 * run before rows from an earlier run are found.
 */
#include "cleanset/cleanset_cache.h"

#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "common/os_time.h"
#include "database/quarantine_dbus_statement.h"
#include "log_levels.h"

namespace Quarantine {
namespace {

// Repeats the expiry test inside the statement, so a row refreshed after it was read no longer
// matches and survives.
constexpr char DELETE_EXPIRED_CLEANSET_ENTRY_SQL[] =
    "DELETE FROM cleanset WHERE md5=$1 AND sha1=$2 AND sha256=$3 AND path=$4 AND timestamp+ttl<=$5;";
constexpr char SELECT_CLEANSET_PATH_SQL[] = "SELECT 1 FROM cleanset WHERE path=$1 LIMIT 1;";

}  // namespace

// The database is held by reference and must outlive the cache. An empty logger is tolerated, but
// the clock is called unchecked and must be callable.
CleansetCache::CleansetCache(QuarantineDatabase& database, Logger logger, Clock clock)
    : database_(database), logger_(std::move(logger)), clock_(std::move(clock)) {}

int64_t CleansetCache::DefaultClock() { return Common::TimeNowUtc().seconds; }

void CleansetCache::Log(int level, const std::string& text) const {
    if (logger_) {
        logger_(level, text);
    }
}

void CleansetCache::AddEntry(const CleansetStorageEntry& entry) {
    Common::Error error;
    {
        std::lock_guard<Common::SharedMutex> lock(lock_);
        error = CatchError([&] {
            database_.Use(DbStatement::InsertCleansetEntry)
                .BindText(1, entry.md5)
                .BindText(2, entry.sha1)
                .BindText(3, entry.sha256)
                .BindText(4, entry.path)
                .BindInt64(5, entry.timestamp)
                .BindInt64(6, entry.ttl)
                .Run();
        });
        // Still under the lock: a path missing from the set would make IsFileRestored answer 0
        // without looking at the table.
        if (error.Success()) {
            restoredPaths_.insert(entry.path);
        }
    }
    if (error.Success()) {
        Log(LOG_INFO, "Cache the fact that file '" + entry.path + "' is restored from quarantine");
    } else {
        Log(LOG_ERROR, "Can't add cleanset entry: " + error.ToCompactString());
    }
}

bool CleansetCache::EnumerateEntries(const CleansetStorageQuery& query, const EntryCallback& callback) {
    // Each hash given sets one bit, which picks the statement with those conditions: md5 and
    // sha256 without sha1 give 1 + 4 = 5. Markers are numbered without gaps, so there md5 binds to
    // 1 and sha256 to 2.
    const unsigned index =
        (query.md5.empty() ? 0 : 1) + (query.sha1.empty() ? 0 : 2) + (query.sha256.empty() ? 0 : 4);
    // Rows are collected first and handed out after the statement is gone, so a callback may use
    // the database itself.
    std::vector<CleansetStorageEntry> entries;
    const Common::Error error = CatchError([&] {
        StatementUse select = database_.UseCleansetSelection(index);
        int marker = 1;
        for (const std::string* hash : {&query.md5, &query.sha1, &query.sha256}) {
            if (!hash->empty()) {
                select.BindText(marker++, *hash);
            }
        }
        while (select.Step()) {
            CleansetStorageEntry entry;
            entry.md5 = select.ColumnText(0);
            entry.sha1 = select.ColumnText(1);
            entry.sha256 = select.ColumnText(2);
            entry.path = select.ColumnText(3);
            entry.timestamp = select.ColumnInt64(4);
            entry.ttl = select.ColumnInt64(5);
            entries.push_back(std::move(entry));
        }
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Can't enumerate cleanset entries: " + error.ToCompactString());
        return false;
    }
    for (const CleansetStorageEntry& entry : entries) {
        callback(entry);
    }
    return true;
}

int32_t CleansetCache::IsFileRestored(const CleansetStatusRequest& request) {
    {
        // The shared lock ends with this block because RemoveEntry below takes the same lock
        // exclusively and would otherwise block on it.
        std::shared_lock<Common::SharedMutex> lock(lock_);
        if (restoredPaths_.count(request.path) == 0) {
            return 0;
        }
    }
    const CleansetStorageQuery query{request.md5, request.sha1, request.sha256};
    std::vector<CleansetStorageEntry> entries;
    if (!EnumerateEntries(query, [&entries](const CleansetStorageEntry& entry) { entries.push_back(entry); })) {
        Log(LOG_ERROR, "Failed to query quarantine cache for file '" + request.path + "'");
        return -1;
    }
    int32_t result = 0;
    std::optional<int64_t> now;
    for (const CleansetStorageEntry& entry : entries) {
        // Equal content restored to another path doesn't count.
        if (entry.path != request.path) {
            continue;
        }
        // The clock is read once, at the first matching row, so every row and its removal are
        // judged by the same moment.
        if (!now) {
            now = clock_();
        }
        // Compared without forming timestamp + ttl, which a hostile row could overflow.
        if (*now < entry.timestamp || *now - entry.timestamp < entry.ttl) {
            Log(LOG_INFO, "File '" + request.path + "' status: restored from quarantine");
            result = 1;
        } else {
            // The request's hashes are bound, not the row's: a hash left out of the request binds
            // as empty text, so a row that stores that hash is kept.
            RemoveEntry(query, entry.path, now);
        }
    }
    return result;
}

void CleansetCache::DeleteEntry(const CleansetStorageQuery& query, const std::string& path) {
    RemoveEntry(query, path, std::nullopt);
}

void CleansetCache::RemoveEntry(const CleansetStorageQuery& query, const std::string& path,
                                const std::optional<int64_t>& expiredAt) {
    bool deleted = false;
    Common::Error error;
    {
        std::lock_guard<Common::SharedMutex> lock(lock_);
        error = CatchError([&] {
            if (expiredAt) {
                PreparedStatement statement(database_, DELETE_EXPIRED_CLEANSET_ENTRY_SQL);
                StatementUse remove(statement);
                remove.BindText(1, query.md5)
                    .BindText(2, query.sha1)
                    .BindText(3, query.sha256)
                    .BindText(4, path)
                    .BindInt64(5, *expiredAt)
                    .Run();
                deleted = remove.Changes() > 0;
            } else {
                StatementUse remove = database_.Use(DbStatement::DeleteCleansetEntry);
                remove.BindText(1, query.md5)
                    .BindText(2, query.sha1)
                    .BindText(3, query.sha256)
                    .BindText(4, path)
                    .Run();
                deleted = remove.Changes() > 0;
            }
            // Rows of other hashes may still name the path: it stays restored for them.
            if (deleted && !HasRowsWithPath(path)) {
                restoredPaths_.erase(path);
            }
        });
    }
    if (!error.Success()) {
        Log(LOG_ERROR, "Can't delete cleanset entry: " + error.ToCompactString());
    }
    if (deleted) {
        Log(LOG_INFO, "File '" + path + "' TTL expired, file was deleted from cleanset cache");
    }
}

bool CleansetCache::HasRowsWithPath(const std::string& path) {
    PreparedStatement statement(database_, SELECT_CLEANSET_PATH_SQL);
    StatementUse select(statement);
    select.BindText(1, path);
    bool found = false;
    while (select.Step()) {
        found = true;
    }
    return found;
}

void CleansetCache::ReloadRestoredPaths() {
    std::set<std::string> paths;
    // An empty query compares no hashes and so reads the whole table. On failure the current set
    // is kept.
    if (!EnumerateEntries(CleansetStorageQuery{},
                          [&paths](const CleansetStorageEntry& entry) { paths.insert(entry.path); })) {
        return;
    }
    std::lock_guard<Common::SharedMutex> lock(lock_);
    restoredPaths_ = std::move(paths);
}

}  // namespace Quarantine
