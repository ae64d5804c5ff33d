/*
 * Wraps SQLite so that failed calls surface as thrown Common::Error values and statements cannot
 * outlive the database lock. A caller either prepares SQL text for one use or brings a statement
 * that is already prepared, then binds, steps and reads columns through a StatementUse. Both
 * objects take the lock in their constructors; as it is recursive, a use may nest inside the
 * PreparedStatement it runs. Column values must be read between a Step that returned true and the
 * next Step.
 */
#include "database/quarantine_dbus_statement.h"

#include "minicmn/error.h"
#include "database/quarantine_dbus_database.h"

namespace Quarantine {

namespace {

// Stream result code of a full disk.
constexpr int64_t STREAM_IO_DISK_FULL = 4;

}  // namespace

Common::Error MakeDatabaseNotOpenError(const char* sourceFile, unsigned line) {
    return Common::MakeLogicError("database is not open", sourceFile, line);
}

Common::Error MakeSqliteError(int code, const char* message, const char* sourceFile, unsigned line) {
    std::string text = "sqlite error " + std::to_string(code);
    const char* codeText = sqlite3_errstr(code);
    if (codeText && *codeText) {
        text += ": ";
        text += codeText;
    }
    if (message && *message) {
        text += ": ";
        text += message;
    }
    Common::Error error = Common::MakeLogicError(text, sourceFile, line);
    // Extended result codes keep the primary code in the low byte, so the mask catches every
    // variant of SQLITE_FULL. A write error 778 (0x30A) masks to 10, SQLITE_IOERR, and gets no
    // field.
    if ((code & 0xff) == SQLITE_FULL) {
        error.AddIntegerField(minicmn_ERROR_TAG_STREAM_IO, STREAM_IO_DISK_FULL, MINICMN_ERROR_FIELD_32BIT);
    }
    return error;
}

DatabaseLockGuard::DatabaseLockGuard(QuarantineDatabase& database) : database_(database) { database_.Lock(); }

DatabaseLockGuard::~DatabaseLockGuard() { database_.Unlock(); }

PreparedStatement::PreparedStatement(QuarantineDatabase& database, const std::string& sql)
    : database_(database), lock_(database) {
    sqlite3* connection = database.Connection();
    // A throw here skips the destructor but still destroys lock_, so the lock is released.
    if (!connection) {
        throw MakeDatabaseNotOpenError(__FILE__, __LINE__);
    }
    // Only the first statement in the text is compiled; with a null tail pointer, whatever follows
    // it is ignored.
    const int result = sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement_, nullptr);
    if (result != SQLITE_OK) {
        // A failed prepare may still hand out a handle; it must not leak.
        sqlite3_finalize(statement_);
        throw QUARANTINE_SQLITE_ERROR(result, sqlite3_errmsg(connection));
    }
}

// The body runs before lock_ is destroyed, so finalizing still happens under the lock.
PreparedStatement::~PreparedStatement() { sqlite3_finalize(statement_); }

StatementUse::StatementUse(QuarantineDatabase& database, sqlite3_stmt* statement, Bindings bindings)
    : lock_(database), connection_(database.Connection()), statement_(statement) {
    if (!statement_) {
        throw MakeDatabaseNotOpenError(__FILE__, __LINE__);
    }
    // The result is ignored because reset repeats the error of the previous run, not a new one.
    // Binding to a statement that is still mid-run would fail with SQLITE_MISUSE.
    sqlite3_reset(statement_);
    if (bindings == Bindings::Clear) {
        sqlite3_clear_bindings(statement_);
    }
}

StatementUse::StatementUse(PreparedStatement& statement)
    : StatementUse(statement.Database(), statement.Get(), Bindings::Keep) {}

// Resetting at the end ends a read at once, so no statement stays active between uses (an
// active one would make a later COMMIT fail).
StatementUse::~StatementUse() { sqlite3_reset(statement_); }

void StatementUse::CheckBind(int result) const {
    if (result != SQLITE_OK) {
        throw QUARANTINE_SQLITE_ERROR(result, sqlite3_errmsg(connection_));
    }
}

StatementUse& StatementUse::BindText(int index, const std::string& text) {
    CheckBind(sqlite3_bind_text(statement_, index, text.c_str(), -1, SQLITE_STATIC));
    return *this;
}

// Binds nothing for an empty optional, so the parameter is NULL only if the bindings were cleared
// or it was never bound.
StatementUse& StatementUse::BindOptionalText(int index, const std::optional<std::string>& text) {
    if (text) {
        BindText(index, *text);
    }
    return *this;
}

StatementUse& StatementUse::BindInt(int index, int32_t value) {
    CheckBind(sqlite3_bind_int(statement_, index, value));
    return *this;
}

StatementUse& StatementUse::BindInt64(int index, int64_t value) {
    CheckBind(sqlite3_bind_int64(statement_, index, value));
    return *this;
}

bool StatementUse::Step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) {
        return true;
    }
    if (result == SQLITE_DONE) {
        return false;
    }
    throw QUARANTINE_SQLITE_ERROR(result, sqlite3_errmsg(connection_));
}

void StatementUse::Run() {
    while (Step()) {
    }
}

int StatementUse::Changes() const { return sqlite3_changes(connection_); }

int StatementUse::ColumnType(int column) const { return sqlite3_column_type(statement_, column); }

std::string StatementUse::ColumnText(int column) const {
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // The length is asked for after the text, since fetching the text may convert the value and
    // change its size. Using the byte count keeps embedded zero bytes.
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement_, column))
                : std::string();
}

std::optional<std::string> StatementUse::ColumnOptionalText(int column) const {
    // The type is checked before the text is fetched, because a conversion would make the reported
    // type unreliable.
    if (ColumnType(column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return ColumnText(column);
}

int32_t StatementUse::ColumnInt(int column) const { return sqlite3_column_int(statement_, column); }

int64_t StatementUse::ColumnInt64(int column) const { return sqlite3_column_int64(statement_, column); }

}  // namespace Quarantine
