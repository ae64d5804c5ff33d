/*
 * Owns the SQLite connection of the quarantine, creates its tables and keeps a fixed set of
 * statements prepared for as long as it is open. Opening goes table by table, because a statement
 * can be prepared only after the tables it names exist. Callers then borrow a statement through
 * Use, bind its parameters and run it, or pass plain SQL to Execute. The connection and the
 * statement slots are shared by threads, so a lock that one thread may take repeatedly guards
 * them. The archive methods at the end build on this: registering and withdrawing an archive are
 * transactions that throw on failure, while closing its record and querying its state log the
 * failure.
 */
#include "database/quarantine_dbus_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "common/os_time.h"
#include "database/quarantine_dbus_sql.h"
#include "log_levels.h"

namespace Quarantine {

namespace {

// One minute: a statement that finds the file locked by another connection keeps trying for that
// long before it fails as busy.
constexpr int BUSY_TIMEOUT_MILLISECONDS = 60000;
// Read and write for the owner alone. The process's umask can take bits away from this but never
// add any.
constexpr mode_t DATABASE_FILE_MODE = 0600;

// Write-ahead log with syncs at checkpoints only: a commit is one append to the log instead of
// the rollback journal's several syncs, which is most of the cost of a small quarantine. A
// power cut may lose the last commits, never the file's consistency, and nothing is lost with
// them: an archive is complete and on the disk before its original is deleted, and start-up
// registers every complete archive that has no row. Set on every open, so an existing file
// changes its journal once and keeps its schema.
constexpr char JOURNAL_SQL[] = "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;";

const char* StatementText(DbStatement statement) {
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // statement without its text. Count is the size of the set, not a statement, and has no SQL.
    switch (statement) {
        case DbStatement::RequestsTableEmplaceRequestInfo:
            return REQUESTS_TABLE_EMPLACE_REQUEST_INFO_SQL;
        case DbStatement::SelectRequestEntry:
            return SELECT_REQUEST_ENTRY_SQL;
        case DbStatement::AcceptRequestEntry:
            return ACCEPT_REQUEST_ENTRY_SQL;
        case DbStatement::PropertiesTableSetValue:
            return PROPERTIES_TABLE_SET_VALUE_SQL;
        case DbStatement::PropertiesTableSelectPolicy:
            return PROPERTIES_TABLE_SELECT_POLICY_SQL;
        case DbStatement::PropertiesTableSelectUploadConstraints:
            return PROPERTIES_TABLE_SELECT_UPLOAD_CONSTRAINTS_SQL;
        case DbStatement::PropertiesTableSelectInt:
            return PROPERTIES_TABLE_SELECT_INT_SQL;
        case DbStatement::ArchivesHistoryTableSelectState:
            return ARCHIVES_HISTORY_TABLE_SELECT_STATE_SQL;
        case DbStatement::ArchivesHistoryTableSelectFileSize:
            return ARCHIVES_HISTORY_TABLE_SELECT_FILESIZE_SQL;
        case DbStatement::ArchivesHistoryTableSetState:
            return ARCHIVES_HISTORY_TABLE_SET_STATE_SQL;
        case DbStatement::AuditTableEmplaceNewLog:
            return AUDIT_TABLE_EMPLACE_NEW_LOG_SQL;
        case DbStatement::ArchivesTableSelectCount:
            return ARCHIVES_TABLE_SELECT_COUNT_SQL;
        case DbStatement::ActivitiesTableEmplaceNew:
            return ACTIVITIES_TABLE_EMPLACE_NEW_SQL;
        case DbStatement::ActivitiesTableResetRunning:
            return ACTIVITIES_TABLE_RESET_RUNNING_SQL;
        case DbStatement::ActivitiesTableEraseByID:
            return ACTIVITIES_TABLE_ERASE_BY_ID_SQL;
        case DbStatement::ActivitiesTableSetStateByID:
            return ACTIVITIES_TABLE_SET_STATE_BY_ID_SQL;
        case DbStatement::ActivitiesTableSetStateAndStatusByID:
            return ACTIVITIES_TABLE_SET_STATE_AND_STATUS_BY_ID_SQL;
        case DbStatement::ActivitiesTableSetStateAndStatusByIDAndOriginalState:
            return ACTIVITIES_TABLE_SET_STATE_AND_STATUS_BY_ID_AND_ORIGINAL_STATE_SQL;
        case DbStatement::ActivitiesViewSelectAll:
            return ACTIVITIES_VIEW_SELECT_ALL_SQL;
        case DbStatement::ActivitiesViewSelectAllWithState:
            return ACTIVITIES_VIEW_SELECT_ALL_WITH_STATE_SQL;
        case DbStatement::ArchivesHistoryTableEmplaceArchiveInfo:
            return ARCHIVES_HISTORY_TABLE_EMPLACE_ARCHIVE_INFO_SQL;
        case DbStatement::ArchivesTableEmplaceArchiveInfo:
            return ARCHIVES_TABLE_EMPLACE_ARCHIVE_INFO_SQL;
        case DbStatement::ArchivesTableDeleteArchiveInfoByID:
            return ARCHIVES_TABLE_DELETE_ARCHIVE_INFO_BY_ID_SQL;
        case DbStatement::ArchivesHistoryTableDeleteOpenByID:
            return ARCHIVES_HISTORY_TABLE_DELETE_OPEN_BY_ID_SQL;
        case DbStatement::ArchivesTableSelectExpiration:
            return ARCHIVES_TABLE_SELECT_EXPIRARATION_SQL;
        case DbStatement::ArchivesTableUpdateRetentionByID:
            return ARCHIVES_TABLE_UPDATE_RETENTION_BY_ID_SQL;
        case DbStatement::ArchivesTableSelectByID:
            return ARCHIVES_TABLE_SELECT_BY_ID_SQL;
        case DbStatement::ArchivesTableSelectDefault:
            return ARCHIVES_TABLE_SELECT_DEFAULT_SQL;
        case DbStatement::ArchivesTableSelectDefaultWithLimit:
            return ARCHIVES_TABLE_SELECT_DEFAULT_WITH_LIMIT_SQL;
        case DbStatement::InsertCleansetEntry:
            return INSERT_CLEANSET_ENTRY_SQL;
        // These eight enumerators have to stay consecutive and in this order, because
        // UseCleansetSelection computes them from the first one.
        case DbStatement::SelectMatchingCleansetEntries0:
            return SELECT_MATCHING_CLEANSET_ENTRIES_0;
        case DbStatement::SelectMatchingCleansetEntries1:
            return SELECT_MATCHING_CLEANSET_ENTRIES_1;
        case DbStatement::SelectMatchingCleansetEntries2:
            return SELECT_MATCHING_CLEANSET_ENTRIES_2;
        case DbStatement::SelectMatchingCleansetEntries3:
            return SELECT_MATCHING_CLEANSET_ENTRIES_3;
        case DbStatement::SelectMatchingCleansetEntries4:
            return SELECT_MATCHING_CLEANSET_ENTRIES_4;
        case DbStatement::SelectMatchingCleansetEntries5:
            return SELECT_MATCHING_CLEANSET_ENTRIES_5;
        case DbStatement::SelectMatchingCleansetEntries6:
            return SELECT_MATCHING_CLEANSET_ENTRIES_6;
        case DbStatement::SelectMatchingCleansetEntries7:
            return SELECT_MATCHING_CLEANSET_ENTRIES_7;
        case DbStatement::DeleteCleansetEntry:
            return DELETE_CLEANSET_ENTRY_SQL;
        case DbStatement::ProgressTableUpdate:
            return PROGRESS_TABLE_UPDATE_SQL;
        case DbStatement::ProgressTableEmplaceNew:
            return PROGRESS_TABLE_EMPLACE_NEW_SQL;
        case DbStatement::ProgressTableEraseByID:
            return PROGRESS_TABLE_ERASE_BY_ID_SQL;
        case DbStatement::Count:
            break;
    }
    return nullptr;
}

// The database holds users' file names: a new file is made readable by the service's user
// only (SQLite gives its journal the same mode). A failure is left to the opening to report.
void CreatePrivateDatabaseFile(const std::string& path) {
    // O_EXCL makes the call fail for a file that exists already, which therefore keeps its mode,
    // and it also refuses a symbolic link as the last part of the path. The empty file left behind
    // is a valid new database to SQLite, so the opening that follows simply fills it.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, DATABASE_FILE_MODE);
    if (fd >= 0) {
        ::close(fd);
    }
}

// The two statements whose parameters are bound once at opening and never cleared.
bool IsBoundForGood(DbStatement statement) {
    // A statement named here must get its parameters in OpenAndPrepare, since Use leaves them as
    // they are. DataBus::ResetRunningActivities relies on this: it runs its statement without
    // binding anything.
    return statement == DbStatement::ActivitiesTableResetRunning ||
           statement == DbStatement::ActivitiesViewSelectAll;
}

}  // namespace

QuarantineDatabase::QuarantineDatabase(Logger logger) : logger_(std::move(logger)) {}

QuarantineDatabase::~QuarantineDatabase() { CloseDatabase(); }

// The same thread may lock again while it holds the lock, as OpenDatabase does when it reaches
// Execute, so lockDepth_ counts the nesting. The counter is changed only while lock_ is held and
// needs no protection of its own. The owner is noted at the first level alone.
void QuarantineDatabase::Lock() {
    lock_.lock();
    if (lockDepth_++ == 0) {
        lockOwner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
}

void QuarantineDatabase::Unlock() {
    // The owner is cleared before the lock is released; afterwards the store could wipe out the ID
    // of the thread that took it next. With two nested locks the first Unlock goes from 2 to 1 and
    // keeps the owner, the second goes to 0 and clears it.
    if (--lockDepth_ == 0) {
        lockOwner_.store(std::thread::id(), std::memory_order_relaxed);
    }
    lock_.unlock();
}

bool QuarantineDatabase::HeldByThisThread() const {
    // Relaxed order is enough because the question is only about the calling thread: it always
    // sees its own last store, and whatever it sees of another thread's stores is not its own ID.
    return lockOwner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void QuarantineDatabase::Log(int level, const std::string& text) const {
    if (logger_) {
        logger_(level, text);
    }
}

// Leaves the database either fully prepared or closed. The lock is held throughout, so no other
// thread that takes it can meet a half-prepared set of statements.
void QuarantineDatabase::OpenDatabase(const std::string& path) {
    DatabaseLockGuard lock(*this);
    try {
        OpenAndPrepare(path);
    } catch (const Common::Error& e) {
        // Needed even when the open call itself failed, because SQLite usually hands out a
        // connection then too, and it has to be closed. Statements prepared before the failure are
        // finalized here as well.
        CloseDatabase();
        Common::Error error =
            Common::MakeLogicError("Can't open database file: '" + path + "'", __FILE__, __LINE__);
        // The cause travels as a sub-error, so the message names the path and still tells which
        // step failed.
        error.AddSubError(e);
        throw error;
    }
}

void QuarantineDatabase::OpenAndPrepare(const std::string& path) {
    CreatePrivateDatabaseFile(path);
    // SQLITE_OPEN_NOMUTEX turns off SQLite's own serialization of the connection. Each use of it
    // therefore has to happen under this class's lock.
    const int opened =
        sqlite3_open_v2(path.c_str(), &connection_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (opened != SQLITE_OK) {
        throw QUARANTINE_SQLITE_ERROR(opened, nullptr);
    }
    // Set before the first SQL, since changing the journal mode and creating tables may already
    // have to wait for another connection.
    sqlite3_busy_timeout(connection_, BUSY_TIMEOUT_MILLISECONDS);
    Execute(JOURNAL_SQL);

    // From here on each group of tables is created before the statements that use them are
    // prepared: SQLite resolves table and column names while preparing and would fail on a missing
    // one. A new statement belongs after the last table or view it names.
    Execute(REQUESTS_TABLE_SQL);
    Prepare({DbStatement::RequestsTableEmplaceRequestInfo, DbStatement::SelectRequestEntry,
             DbStatement::AcceptRequestEntry});
    Execute(PROPERTIES_TABLE_SQL);
    Prepare({DbStatement::PropertiesTableSetValue, DbStatement::PropertiesTableSelectPolicy,
             DbStatement::PropertiesTableSelectUploadConstraints, DbStatement::PropertiesTableSelectInt});
    Execute(AUDIT_TABLE_SQL);
    Execute(ARCHIVES_TABLE_SQL);
    Execute(ARCHIVES_HISTORY_TABLE_SQL);
    Execute(ACTIVITIES_TABLE_SQL);
    Execute(PROGRESS_TABLE_SQL);
    Execute(ACTIVITIES_VIEW_SQL);
    Prepare({DbStatement::ArchivesHistoryTableSelectState, DbStatement::ArchivesHistoryTableSelectFileSize,
             DbStatement::ArchivesHistoryTableSetState, DbStatement::AuditTableEmplaceNewLog,
             DbStatement::ArchivesTableSelectCount, DbStatement::ActivitiesTableEmplaceNew,
             DbStatement::ActivitiesTableResetRunning});
    {
        // Running and created activities become interrupted; posted and final ones stay.
        StatementUse reset(*this, statements_[static_cast<size_t>(DbStatement::ActivitiesTableResetRunning)]);
        reset.BindInt(1, static_cast<int32_t>(ActivityState::Interrupted))
            .BindInt(2, static_cast<int32_t>(ActivityState::Posted))
            .BindInt(3, static_cast<int32_t>(ActivityState::Completed))
            .BindInt(4, static_cast<int32_t>(ActivityState::Interrupted));
    }
    Prepare({DbStatement::ActivitiesTableEraseByID, DbStatement::ActivitiesTableSetStateByID,
             DbStatement::ActivitiesTableSetStateAndStatusByID,
             DbStatement::ActivitiesTableSetStateAndStatusByIDAndOriginalState,
             DbStatement::ActivitiesViewSelectAll});
    {
        // The default activity listing leaves out activities that never started.
        StatementUse selectAll(*this, statements_[static_cast<size_t>(DbStatement::ActivitiesViewSelectAll)]);
        selectAll.BindInt(1, static_cast<int32_t>(ActivityState::Created));
    }
    Prepare({DbStatement::ActivitiesViewSelectAllWithState,
             DbStatement::ArchivesHistoryTableEmplaceArchiveInfo,
             DbStatement::ArchivesTableEmplaceArchiveInfo, DbStatement::ArchivesTableDeleteArchiveInfoByID,
             DbStatement::ArchivesHistoryTableDeleteOpenByID, DbStatement::ArchivesTableSelectExpiration,
             DbStatement::ArchivesTableUpdateRetentionByID, DbStatement::ArchivesTableSelectByID,
             DbStatement::ArchivesTableSelectDefault, DbStatement::ArchivesTableSelectDefaultWithLimit});
    Execute(CLEANSET_TABLE_SQL);
    Execute(UPGRADE_PLACEHOLDERS_TABLE_SQL);
    Prepare({DbStatement::InsertCleansetEntry, DbStatement::SelectMatchingCleansetEntries0,
             DbStatement::SelectMatchingCleansetEntries1, DbStatement::SelectMatchingCleansetEntries2,
             DbStatement::SelectMatchingCleansetEntries3, DbStatement::SelectMatchingCleansetEntries4,
             DbStatement::SelectMatchingCleansetEntries5, DbStatement::SelectMatchingCleansetEntries6,
             DbStatement::SelectMatchingCleansetEntries7, DbStatement::DeleteCleansetEntry});
    Prepare({DbStatement::ProgressTableUpdate, DbStatement::ProgressTableEmplaceNew,
             DbStatement::ProgressTableEraseByID});
}

void QuarantineDatabase::Prepare(std::initializer_list<DbStatement> statements) {
    for (const DbStatement statement : statements) {
        // A reference to the slot, so that SQLite writes the handle straight to where Use and
        // CloseDatabase look for it. Each statement is to be prepared once per opening: a second
        // time would overwrite the handle without finalizing the first.
        sqlite3_stmt*& handle = statements_[static_cast<size_t>(statement)];
        const int result = sqlite3_prepare_v2(connection_, StatementText(statement), -1, &handle, nullptr);
        if (result != SQLITE_OK) {
            throw QUARANTINE_SQLITE_ERROR(result, sqlite3_errmsg(connection_));
        }
    }
}

// May be called repeatedly, as after a failed opening and again from the destructor: finished
// handles are set to null and skipped the next time.
void QuarantineDatabase::CloseDatabase() {
    DatabaseLockGuard lock(*this);
    // The statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones. A PreparedStatement made elsewhere on this database is not in this array
    // and has to be gone by then as well.
    for (sqlite3_stmt*& statement : statements_) {
        if (statement) {
            sqlite3_finalize(statement);
            statement = nullptr;
        }
    }
    if (connection_) {
        sqlite3_close(connection_);
        connection_ = nullptr;
    }
}

// Lends out the shared handle of the statement instead of preparing a new one. Bindings are to be
// cleared after use, so that one caller's values don't stay for the next, except for the two
// statements that were bound at opening.
StatementUse QuarantineDatabase::Use(DbStatement statement) {
    return StatementUse(
        *this, statements_[static_cast<size_t>(statement)],
        IsBoundForGood(statement) ? StatementUse::Bindings::Keep : StatementUse::Bindings::Clear);
}

StatementUse QuarantineDatabase::UseCleansetSelection(unsigned index) {
    // Only the low three bits count, which keeps the result within the eight selections: 5 gives
    // SelectMatchingCleansetEntries5, and 9 gives 9 & 7 = 1, so SelectMatchingCleansetEntries1.
    return Use(static_cast<DbStatement>(static_cast<size_t>(DbStatement::SelectMatchingCleansetEntries0) +
                                        (index & 7u)));
}

// Takes several statements in one string, as JOURNAL_SQL does, and discards any rows they return.
// Execution stops at the first failure, and outside a transaction the statements before it stay in
// effect.
void QuarantineDatabase::Execute(const char* sql) {
    // Held until the error is built: sqlite3_errmsg describes the connection's latest call, which
    // could otherwise be another thread's.
    DatabaseLockGuard lock(*this);
    if (!connection_) {
        throw MakeDatabaseNotOpenError(__FILE__, __LINE__);
    }
    const int result = sqlite3_exec(connection_, sql, nullptr, nullptr, nullptr);
    if (result != SQLITE_OK) {
        throw QUARANTINE_SQLITE_ERROR(result, sqlite3_errmsg(connection_));
    }
}

// Every transaction writes: taking the write lock at its start makes it wait for a busy file
// like any statement does, where a read lock upgraded later would fail at once.
void QuarantineDatabase::BeginTransaction() { Execute("BEGIN IMMEDIATE TRANSACTION;"); }

void QuarantineDatabase::CommitTransaction() {
    // Covers the commit and the rollback together, so no other thread can run a statement in the
    // transaction that failed to commit.
    DatabaseLockGuard lock(*this);
    try {
        Execute("COMMIT;");
    } catch (const Common::Error& e) {
        Common::Error failure = e;
        // A failed COMMIT, for instance on a busy file, can leave the transaction open, and the
        // next BEGIN would then fail. Autocommit is 0 only inside a transaction; when SQLite has
        // already rolled back by itself it is on again, and a ROLLBACK would just add an error of
        // its own.
        if (connection_ && sqlite3_get_autocommit(connection_) == 0) {
            RollbackTransaction(failure);
        }
        throw failure;
    }
}

// A failing ROLLBACK is attached to the given error instead of being thrown, so the caller still
// receives the original cause first.
void QuarantineDatabase::RollbackTransaction(Common::Error& failure) noexcept {
    try {
        Execute("ROLLBACK;");
    } catch (const Common::Error& e) {
        failure.AddSubError(e);
    }
}

void QuarantineDatabase::RegisterArchive(const Core::ArchiveInfo& info) {
    // Both rows or neither: a failed statement rolls the whole registration back.
    const char* failedRow = "Failed to emplace new archive info: ";
    // The lambda moves `failedRow` forward before each stage, so the log line names the one that
    // failed: if the second insertion throws, it begins with "Failed to emplace new archive
    // history info: ".
    const Common::Error error = RunTransaction([&] {
        Use(DbStatement::ArchivesTableEmplaceArchiveInfo)
            .BindText(1, info.archive)
            .BindText(2, info.file)
            .BindText(3, info.location)
            .BindText(4, info.threat)
            .BindText(5, info.md5)
            .BindText(6, info.sha1)
            .BindText(7, info.sha256)
            .BindText(8, info.initiator)
            .BindText(9, info.policy)
            .BindInt64(10, static_cast<int64_t>(info.timestamp))
            .BindInt64(11, static_cast<int64_t>(info.retention))
            .BindInt64(12, static_cast<int64_t>(info.cleanset))
            .BindInt64(13, static_cast<int64_t>(info.attributes))
            .Run();
        failedRow = "Failed to emplace new archive history info: ";
        // The history row starts as Quarantined, the state that marks it as open.
        // UnregisterArchive and DeleteArchiveInfoFromDatabase bind the same state to find it.
        Use(DbStatement::ArchivesHistoryTableEmplaceArchiveInfo)
            .BindText(1, info.archive)
            .BindInt(2, static_cast<int32_t>(ArchiveState::Quarantined))
            .BindInt64(3, static_cast<int64_t>(info.timestamp))
            .BindText(4, info.file)
            .BindText(5, info.location)
            .BindText(6, info.threat)
            .BindInt64(7, static_cast<int64_t>(info.filesize))
            .BindText(8, info.md5)
            .BindText(9, info.sha1)
            .BindText(10, info.sha256)
            .Run();
        // Set as the last step because the commit comes after the lambda has returned; an error
        // from then on belongs to it.
        failedRow = "Failed to commit new archive info: ";
    });
    if (!error.Success()) {
        Log(LOG_ERROR, failedRow + error.ToCompactString());
        throw error;
    }
}

// Takes back what RegisterArchive wrote, both rows in one transaction. Quarantined is bound for
// the history row so that one already closed with another state is kept as history. A failure is
// logged and then thrown, so the caller knows that the archive is still registered.
void QuarantineDatabase::UnregisterArchive(const std::string& archiveID) {
    const Common::Error error = RunTransaction([&] {
        Use(DbStatement::ArchivesTableDeleteArchiveInfoByID).BindText(1, archiveID).Run();
        Use(DbStatement::ArchivesHistoryTableDeleteOpenByID)
            .BindText(1, archiveID)
            .BindInt(2, static_cast<int32_t>(ArchiveState::Quarantined))
            .Run();
    });
    if (!error.Success()) {
        Log(LOG_ERROR,
            "Failed to withdraw archive info by ID '" + archiveID + "': " + error.ToCompactString());
        throw error;
    }
}

// Unlike UnregisterArchive this keeps the history row and closes it with `state` and the current
// time. The two steps are caught separately and not joined in a transaction, so the history is
// closed even if the deletion fails, and the other way round. Failures are logged, not thrown.
void QuarantineDatabase::DeleteArchiveInfoFromDatabase(const std::string& archiveID, ArchiveState state) {
    const int64_t now = Common::TimeNowUtc().seconds;
    Common::Error deleteError;
    Common::Error historyError;
    {
        // One lock spans both steps, so other threads using this object don't get in between them.
        // The errors are logged after the block, which keeps the logger out of this lock.
        DatabaseLockGuard lock(*this);
        deleteError = CatchError([&] {
            StatementUse remove = Use(DbStatement::ArchivesTableDeleteArchiveInfoByID);
            remove.BindText(1, archiveID);
            remove.Run();
        });
        // Only an open history row is closed: a second closing keeps the first one.
        historyError = CatchError([&] {
            StatementUse update = Use(DbStatement::ArchivesHistoryTableSetState);
            update.BindInt(1, static_cast<int32_t>(state))
                .BindInt64(2, now)
                .BindText(3, archiveID)
                .BindInt(4, static_cast<int32_t>(ArchiveState::Quarantined));
            update.Run();
        });
    }
    if (!deleteError.Success()) {
        Log(LOG_ERROR,
            "Failed to delete archive info by ID '" + archiveID + "': " + deleteError.ToCompactString());
    }
    if (!historyError.Success()) {
        Log(LOG_ERROR,
            "Failed to update archive history by ID '" + archiveID + "': " + historyError.ToCompactString());
    }
}

// Unknown can mean that there is no row, that the stored number is not a known state, or that the
// read failed. With several rows the last valid state wins.
ArchiveState QuarantineDatabase::QueryArchiveStateFromHistory(const std::string& archiveID) {
    ArchiveState state = ArchiveState::Unknown;
    const Common::Error error = CatchError([&] {
        StatementUse select = Use(DbStatement::ArchivesHistoryTableSelectState);
        select.BindText(1, archiveID);
        while (select.Step()) {
            const int32_t value = select.ColumnInt(0);
            // Checked before the cast, so that a number this program does not know never becomes
            // an ArchiveState. A state added to the enum has to lie between these two, or the
            // bounds must change with it; otherwise it is read back as Unknown.
            if (value >= static_cast<int32_t>(ArchiveState::Quarantined) &&
                value <= static_cast<int32_t>(ArchiveState::DeletedByRetention)) {
                state = static_cast<ArchiveState>(value);
            }
        }
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Failed to select archive state from history by ID '" + archiveID +
                           "': " + error.ToCompactString());
    }
    return state;
}

}  // namespace Quarantine
