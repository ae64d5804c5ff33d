#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "common/mutex.h"
#include "common/non_copyable.h"
#include "database/quarantine_dbus_database.h"
#include "quarantine/backend/quarantine_dbus_records.h"

namespace Quarantine {

// The files restored from quarantine that must not be quarantined again while their entry
// lives: the rows of table cleanset, and in memory the set of their paths, so that the
// common answer ("never restored") needs no database access.
//
// Lock order: the cleanset lock, then the database lock. Database failures are logged,
// never thrown; the path set changes only after a successful statement.
class CleansetCache : public Common::NonCopyable {
public:
    using Logger = std::function<void(int level, const std::string& text)>;
    using EntryCallback = std::function<void(const CleansetStorageEntry& entry)>;
    // Seconds since the epoch, UTC.
    using Clock = std::function<int64_t()>;

    CleansetCache(QuarantineDatabase& database, Logger logger, Clock clock = DefaultClock);

    // Replaces a row with the same hashes and path (new timestamp and ttl).
    void AddEntry(const CleansetStorageEntry& entry);
    // 1 restored and valid, 0 not restored or only expired entries, -1 the table could not be
    // read. Expired rows matching the request's hashes exactly are removed.
    int32_t IsFileRestored(const CleansetStatusRequest& request);
    // The rows matching the given hashes, after the database lock was released; false (and
    // no call) when the table could not be read.
    bool EnumerateEntries(const CleansetStorageQuery& query, const EntryCallback& callback);
    // Removes the row of these hashes (empty when not given) and path.
    void DeleteEntry(const CleansetStorageQuery& query, const std::string& path);
    // Rebuilds the path set from the table, as at start.
    void ReloadRestoredPaths();

private:
    static int64_t DefaultClock();
    // With `expiredAt`, only a row still expired at that time goes: a row that was replaced
    // with a fresh timestamp since it was read stays.
    void RemoveEntry(const CleansetStorageQuery& query, const std::string& path,
                     const std::optional<int64_t>& expiredAt);
    bool HasRowsWithPath(const std::string& path);
    void Log(int level, const std::string& text) const;

    QuarantineDatabase& database_;
    const Logger logger_;
    const Clock clock_;
    mutable Common::SharedMutex lock_;
    std::set<std::string> restoredPaths_;
};

}  // namespace Quarantine
