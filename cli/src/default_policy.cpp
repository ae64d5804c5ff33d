#include "cli/default_policy.h"

#include <sqlite3.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace QuarantineCtl {
namespace {

constexpr uint32_t DAY = 24 * 60 * 60;

struct CloseDatabase {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

}  // namespace

Quarantine::PolicyConfig DefaultPolicy() { return Quarantine::PolicyConfig{"default", 30 * DAY, 7 * DAY}; }

bool IsPolicyApplied(const std::string& databasePath) {
    if (::access(databasePath.c_str(), F_OK) != 0) {
        return false;
    }
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(databasePath.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    const std::unique_ptr<sqlite3, CloseDatabase> database(raw);
    const auto fail = [&](const std::string& what) {
        throw std::runtime_error("can't read the policy from '" + databasePath + "': " + what + ": " +
                                 (database ? sqlite3_errmsg(database.get()) : sqlite3_errstr(opened)));
    };
    if (opened != SQLITE_OK) {
        fail("open");
    }
    sqlite3_stmt* rawStatement = nullptr;
    if (sqlite3_prepare_v2(database.get(), "SELECT int_value FROM properties WHERE prop_id='policy_applied';",
                           -1, &rawStatement, nullptr) != SQLITE_OK) {
        // A database the add-on never finished creating has no properties table yet.
        if (std::string(sqlite3_errmsg(database.get())).rfind("no such table", 0) == 0) {
            return false;
        }
        fail("prepare");
    }
    const std::unique_ptr<sqlite3_stmt, FinalizeStatement> statement(rawStatement);
    const int stepped = sqlite3_step(statement.get());
    if (stepped == SQLITE_ROW) {
        return sqlite3_column_int64(statement.get(), 0) != 0;
    }
    if (stepped != SQLITE_DONE) {
        fail("select");
    }
    return false;
}

}  // namespace QuarantineCtl
