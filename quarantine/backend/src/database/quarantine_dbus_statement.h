#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "common/error.h"
#include "common/non_copyable.h"

namespace Quarantine {

class QuarantineDatabase;

// The error of a failed SQLite call: "sqlite error <code>", then ": " and SQLite's text for
// the code, then ": " and `message` when it is given. A full disk or database
// (SQLITE_FULL) carries the "StreamIO" field 4, which callers map to ErrorDiskFull.
Common::Error MakeSqliteError(int code, const char* message, const char* sourceFile, unsigned line);

// A statement or SQL text used while the database is closed.
Common::Error MakeDatabaseNotOpenError(const char* sourceFile, unsigned line);

#define QUARANTINE_SQLITE_ERROR(code, message) \
    ::Quarantine::MakeSqliteError((code), (message), __FILE__, __LINE__)

// Runs `action` and returns the Common::Error it threw, or success. The database operations
// log their failures instead of throwing them.
template <typename Action>
Common::Error CatchError(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Common::Error& e) {
        return e;
    }
    return Common::Error();
}

// Holds the database lock (recursive) from construction to destruction.
class DatabaseLockGuard : public Common::NonCopyable {
public:
    explicit DatabaseLockGuard(QuarantineDatabase& database);
    ~DatabaseLockGuard();

private:
    QuarantineDatabase& database_;
};

// A statement prepared for one use; finalized when this object goes. Holds the database
// lock for its whole life, since finalizing also uses the connection.
class PreparedStatement : public Common::NonCopyable {
public:
    // Throws the SQLite error when the text does not prepare.
    PreparedStatement(QuarantineDatabase& database, const std::string& sql);
    ~PreparedStatement();

    sqlite3_stmt* Get() const noexcept { return statement_; }
    QuarantineDatabase& Database() const noexcept { return database_; }

private:
    QuarantineDatabase& database_;
    DatabaseLockGuard lock_;
    sqlite3_stmt* statement_ = nullptr;
};

// One use of a prepared statement: reset (and its bindings cleared, unless they were bound
// for good at opening) at the start, bound, stepped, and reset again at the end. Holds the
// database lock for its whole life. Failures are thrown as SQLite errors.
class StatementUse : public Common::NonCopyable {
public:
    enum class Bindings { Clear, Keep };

    StatementUse(QuarantineDatabase& database, sqlite3_stmt* statement, Bindings bindings = Bindings::Clear);
    explicit StatementUse(PreparedStatement& statement);
    ~StatementUse();

    // Texts are bound without a copy: they must stay alive until the last step.
    StatementUse& BindText(int index, const std::string& text);
    StatementUse& BindText(int index, std::string&& text) = delete;
    // An empty optional stays NULL.
    StatementUse& BindOptionalText(int index, const std::optional<std::string>& text);
    StatementUse& BindOptionalText(int index, std::optional<std::string>&& text) = delete;
    StatementUse& BindInt(int index, int32_t value);
    StatementUse& BindInt64(int index, int64_t value);

    // True while a row is ready; false once the statement is done.
    bool Step();
    // Steps to the end, ignoring rows.
    void Run();

    // Rows changed by the last completed statement of the connection.
    int Changes() const;

    int ColumnType(int column) const;
    bool ColumnIsInteger(int column) const { return ColumnType(column) == SQLITE_INTEGER; }
    // NULL reads as the empty text.
    std::string ColumnText(int column) const;
    std::optional<std::string> ColumnOptionalText(int column) const;
    int32_t ColumnInt(int column) const;
    int64_t ColumnInt64(int column) const;

private:
    void CheckBind(int result) const;

    DatabaseLockGuard lock_;
    sqlite3* connection_;
    sqlite3_stmt* statement_;
};

}  // namespace Quarantine
