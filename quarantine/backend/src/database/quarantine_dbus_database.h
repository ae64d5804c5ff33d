#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "common/error.h"
#include "common/mutex.h"
#include "common/non_copyable.h"
#include "database/quarantine_dbus_statement.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {

// The fixed statements, prepared once at opening (the texts are in quarantine_dbus_sql.h).
enum class DbStatement : size_t {
    RequestsTableEmplaceRequestInfo,
    SelectRequestEntry,
    AcceptRequestEntry,
    PropertiesTableSetValue,
    PropertiesTableSelectPolicy,
    PropertiesTableSelectUploadConstraints,
    PropertiesTableSelectInt,
    ArchivesHistoryTableSelectState,
    ArchivesHistoryTableSelectFileSize,
    ArchivesHistoryTableSetState,
    AuditTableEmplaceNewLog,
    ArchivesTableSelectCount,
    ActivitiesTableEmplaceNew,
    ActivitiesTableResetRunning,  // bound for good at opening: 4, 1, 3, 4
    ActivitiesTableEraseByID,
    ActivitiesTableSetStateByID,
    ActivitiesTableSetStateAndStatusByID,
    ActivitiesTableSetStateAndStatusByIDAndOriginalState,
    ActivitiesViewSelectAll,  // bound for good at opening: 0
    ActivitiesViewSelectAllWithState,
    ArchivesHistoryTableEmplaceArchiveInfo,
    ArchivesTableEmplaceArchiveInfo,
    ArchivesTableDeleteArchiveInfoByID,
    ArchivesHistoryTableDeleteOpenByID,
    ArchivesTableSelectExpiration,
    ArchivesTableUpdateRetentionByID,
    ArchivesTableSelectByID,
    ArchivesTableSelectDefault,
    ArchivesTableSelectDefaultWithLimit,
    InsertCleansetEntry,
    SelectMatchingCleansetEntries0,  // ... 7, indexed by the hashes given (see UseCleansetSelection)
    SelectMatchingCleansetEntries1,
    SelectMatchingCleansetEntries2,
    SelectMatchingCleansetEntries3,
    SelectMatchingCleansetEntries4,
    SelectMatchingCleansetEntries5,
    SelectMatchingCleansetEntries6,
    SelectMatchingCleansetEntries7,
    DeleteCleansetEntry,
    ProgressTableUpdate,
    ProgressTableEmplaceNew,
    ProgressTableEraseByID,
    Count
};

// The quarantine database: the one SQLite connection of the backend (opened without
// SQLite's own mutex), its fixed prepared statements and the database lock that
// serializes every use of them, with the archive registration and the read-only queries.
//
// Every statement use holds the lock (StatementUse, PreparedStatement and Execute take it
// themselves); a sequence that must not interleave with other threads (a transaction)
// holds a DatabaseLockGuard around it. The lock is recursive. Rows are copied out under
// the lock and callbacks run after it was released, so a callback may call back in.
class QuarantineDatabase : public Common::NonCopyable {
public:
    using Logger = std::function<void(int level, const std::string& text)>;
    using ArchiveCallback = std::function<void(const Core::ArchiveInfo& info)>;
    using ActivityCallback = std::function<void(const ActivityDatabaseEntry& entry,
                                                const std::optional<ActivityDatabaseProgress>& progress)>;

    // Log lines (levels 0 information, 1 warning, 2 error) go to `logger`.
    explicit QuarantineDatabase(Logger logger);
    ~QuarantineDatabase();

    // Opens (creating when missing) the file, brings the schema up to date and prepares the
    // fixed statements. On failure everything is closed again and the logic error
    // "Can't open database file: '<path>'" is thrown with the SQLite error as sub-error.
    void OpenDatabase(const std::string& path);
    // Finalizes the prepared statements and closes the connection; safe to call again.
    void CloseDatabase();

    void Lock();
    void Unlock();

    // A use of a fixed statement (the caller keeps the returned object as a local).
    StatementUse Use(DbStatement statement);
    // SelectMatchingCleansetEntries<index>: index = (md5 ? 1 : 0) + (sha1 ? 2 : 0) + (sha256 ? 4 : 0).
    StatementUse UseCleansetSelection(unsigned index);
    // Runs SQL text (possibly several statements); throws the SQLite error.
    void Execute(const char* sql);

    // Transactions; hold a DatabaseLockGuard from Begin to the end of Commit or Rollback.
    void BeginTransaction();
    // A failed commit that leaves the transaction open is rolled back, so the connection is
    // never left inside a transaction; the commit error is thrown.
    void CommitTransaction();
    // Rolls back; its own failure is attached to `failure` as a sub-error.
    void RollbackTransaction(Common::Error& failure) noexcept;
    // Runs `body` in a transaction under the database lock: committed when it returns, rolled
    // back when it (or the commit) throws Common::Error, which is then returned; any other
    // exception is rethrown after the rollback. Bodies that threads bring while a transaction
    // of others runs are run together next, each in a savepoint of one transaction, on one of
    // their threads: one commit for all (see quarantine_dbus_transactions.cpp). So a body runs
    // on any thread and may take no lock but the database's. It returns once the body's
    // changes are committed, or have failed.
    Common::Error RunTransaction(const std::function<void()>& body);
    // How many bodies were given to RunTransaction by threads without the lock and have not
    // come to their end (for tests that arrange a batch).
    size_t PendingTransactions();

    // Adds the archive and its history row (state Quarantined) in one transaction: both or
    // neither. A failure is logged and thrown.
    void RegisterArchive(const Core::ArchiveInfo& info);
    // Takes back a registration whose quarantine did not complete: the archive row and its
    // history row while still open, in one transaction. A failure is logged and thrown.
    void UnregisterArchive(const std::string& archiveID);
    // Removes the archive row and closes its history row with `state`, unless that row
    // was closed already. Failures are logged.
    void DeleteArchiveInfoFromDatabase(const std::string& archiveID, ArchiveState state);
    ArchiveState QueryArchiveStateFromHistory(const std::string& archiveID);

    // Archives, newest first; with a page size and a sort key, that page in that order. Each
    // carries the original's size from its history row (0 when it has none), so that nobody
    // has to open the archive file for it.
    void ListArchives(const QueryParameters& parameters, const ArchiveCallback& callback);
    void ReportArchiveInfo(const std::string& archiveID, const ArchiveCallback& callback);
    // Activities by identifiers and/or state; without either, all but Created ones, newest
    // first.
    void ReportActivities(const ActivityQueryParameters& parameters, const ActivityCallback& callback);
    // The number of archives; 0 when it cannot be read.
    uint32_t GetStatistics();
    // The ID of every registered archive, in one query, in ascending order; throws the SQLite
    // error.
    std::vector<std::string> SelectArchiveIDs();

private:
    friend class StatementUse;
    friend class PreparedStatement;

    struct PendingTransaction;

    sqlite3* Connection() const noexcept { return connection_; }
    bool HeldByThisThread() const;
    bool InTransaction() const;
    // Runs a batch (the bodies queued when it began, in the order they came) under the lock
    // the caller holds; RunBatchLocked takes the lock for it.
    void RunBatch(const std::vector<PendingTransaction*>& batch);
    void RunBatchLocked(const std::vector<PendingTransaction*>& batch) noexcept;
    void RunInSavepoints(const std::vector<PendingTransaction*>& batch);
    void OpenAndPrepare(const std::string& path);
    void Prepare(std::initializer_list<DbStatement> statements);
    // Fills in the size of each archive, a lookup by key per row; throws the SQLite error.
    void AddFileSizes(std::vector<Core::ArchiveInfo>& archives);
    void Log(int level, const std::string& text) const;

    Logger logger_;
    Common::Mutex lock_;
    // Under lock_, but read by any thread: only the owner can find itself there.
    int lockDepth_ = 0;
    std::atomic<std::thread::id> lockOwner_{};
    std::mutex queueMutex_;
    std::condition_variable batchEnded_;
    // Under queueMutex_.
    std::vector<PendingTransaction*> queue_;
    bool batchRunning_ = false;
    size_t pendingTransactions_ = 0;
    sqlite3* connection_ = nullptr;
    std::array<sqlite3_stmt*, static_cast<size_t>(DbStatement::Count)> statements_{};
};

}  // namespace Quarantine
