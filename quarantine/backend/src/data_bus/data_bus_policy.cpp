/*
 * Keeps the policy, the upload constraints and the retention deadlines in step between the
 * database, memory and the engine's schedule. A changed setting is written to the properties table
 * first, and the copy in memory follows only when that succeeded, with one mutex for each kind of
 * setting held across both. The loading methods go the other way and leave memory as it was when a
 * value they need is missing. A changed retention rewrites the rows of the affected archives and
 * replaces their scheduled deletions. Applying a policy also releases the upgrade work that was
 * waiting for one.
 */
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "data_bus/data_bus_backend.h"
#include "log_levels.h"

namespace Quarantine {

namespace {

// Both numbers are in seconds, and their sum is the moment of deletion: a timestamp of 1000 with a
// retention of 600 is due at 1600.
struct ArchiveExpiration {
    std::string archive;
    int64_t timestamp = 0;
    int64_t retention = 0;
};

std::string BoolText(bool value) { return value ? "true" : "false"; }

// Property rows as read back: key, then the integer and the text when the row has them.
using PropertyValues = std::map<std::string, PropertyRecord>;

// Tells ReadProperties whether the statement returns a third column, so that column 2 is read only
// where it exists.
enum class TextColumn { Absent, Present };

PropertyValues ReadProperties(QuarantineDatabase& database, DbStatement statement, TextColumn textColumn) {
    PropertyValues values;
    StatementUse select = database.Use(statement);
    while (select.Step()) {
        // Rows are looked up by their key, so one whose key is not text is of no use and is
        // skipped.
        if (select.ColumnType(0) != SQLITE_TEXT) {
            continue;
        }
        PropertyRecord record;
        record.prop_id = select.ColumnText(0);
        // Any other type, NULL included, leaves the field empty instead of 0. Callers can thus
        // tell a missing number from a stored zero, which matters for policy_applied.
        if (select.ColumnIsInteger(1)) {
            record.int_value = select.ColumnInt64(1);
        }
        if (textColumn == TextColumn::Present && select.ColumnType(2) == SQLITE_TEXT) {
            record.str_value = select.ColumnText(2);
        }
        values[record.prop_id] = record;
    }
    return values;
}

// A missing row and a row without an integer both give nullopt, so callers check only once.
std::optional<int64_t> IntegerOf(const PropertyValues& values, const std::string& key) {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : found->second.int_value;
}

std::optional<std::string> TextOf(const PropertyValues& values, const std::string& key) {
    const auto found = values.find(key);
    return found == values.end() ? std::nullopt : found->second.str_value;
}

// Collects all the rows before it returns, so the select is finished when RescheduleRetention
// starts to update the same table.
std::vector<ArchiveExpiration> SelectArchiveExpirations(QuarantineDatabase& database) {
    std::vector<ArchiveExpiration> rows;
    StatementUse select = database.Use(DbStatement::ArchivesTableSelectExpiration);
    while (select.Step()) {
        rows.push_back(ArchiveExpiration{select.ColumnText(0), select.ColumnInt64(1), select.ColumnInt64(2)});
    }
    return rows;
}

}  // namespace

void DataBus::UpdateProperties(const PropertySet& properties, const std::function<void()>& onSuccess,
                               const std::function<void(const Common::Error&)>& onError) {
    const Common::Error failure = database_.RunTransaction([&] {
        // Every property is tried; the last failure rolls the whole set back.
        Common::Error last;
        for (const PropertyRecord& record : properties) {
            const Common::Error error = CatchError([&] {
                StatementUse update = database_.Use(DbStatement::PropertiesTableSetValue);
                update.BindText(3, record.prop_id).BindOptionalText(2, record.str_value);
                // SQLite takes an unbound parameter as NULL, so a record without an integer clears
                // that column.
                if (record.int_value) {
                    update.BindInt64(1, *record.int_value);
                }
                update.Run();
                // An update that matches no row is not an error to SQLite; only the number of
                // changed rows shows that the key is missing.
                if (update.Changes() != 1) {
                    throw COMMON_LOGIC_ERROR("cannot update property '" + record.prop_id + "'");
                }
            });
            if (!error.Success()) {
                last = error;
            }
        }
        if (!last.Success()) {
            throw last;
        }
    });
    if (failure.Success()) {
        onSuccess();
    } else {
        onError(failure);
    }
}

// Returns a copy, so the caller holds no lock while using it and later changes do not reach it. It
// is empty while no policy is applied.
std::optional<PolicyConfig> DataBus::CurrentPolicy() const {
    std::shared_lock<Common::SharedMutex> lock(policyLock_);
    return currentPolicy_;
}

void DataBus::ApplyPolicy(const PolicyConfig& policy) {
    // Held to the end of the method, rescheduling included, so that two policies applied at the
    // same time cannot mix their deadlines.
    std::lock_guard<std::mutex> serial(policyUpdateMutex_);
    // Numbers go into the integer column and the name into the text column. The rows must exist
    // already, since UpdateProperties changes rows and fails on a missing key.
    const PropertySet properties = {
        {"policy_applied", 1, std::nullopt},
        {"policy_name", std::nullopt, policy.name},
        {"policy_retention", policy.retention, std::nullopt},
        {"policy_cleanset", policy.cleanset, std::nullopt},
    };
    // Only the success callback changes these two. After a failed write they keep their initial
    // values, and nothing is rescheduled or upgraded.
    bool retentionChanged = false;
    std::vector<LegacyArchiveRef> postponedUpgrade;
    UpdateProperties(
        properties,
        [&] {
            {
                std::unique_lock<Common::SharedMutex> lock(policyLock_);
                // The first policy counts as a change because there is no old retention to compare
                // with. Going from 600 to 600 leaves the schedule alone.
                retentionChanged = !currentPolicy_ || currentPolicy_->retention != policy.retention;
                currentPolicy_ = policy;
                // The swap hands the waiting archives to this call and empties the member, so the
                // next policy does not schedule them a second time.
                postponedUpgrade.swap(postponedUpgrade_);
            }
            Log(LOG_INFO, "Policy has been applied: {name = '" + policy.name +
                              "', retention = " + std::to_string(policy.retention) +
                              "', cleanset = " + std::to_string(policy.cleanset) + "}");
        },
        [this](const Common::Error& error) {
            Log(LOG_ERROR, "Can't apply policy: " + error.ToCompactString());
        });
    // Runs after policyLock_ was released, because RescheduleRetention takes the database lock.
    if (retentionChanged) {
        RescheduleRetention(policy.retention);
    }
    if (!postponedUpgrade.empty()) {
        Log(LOG_INFO, "Scheduling upgrade process for " + std::to_string(postponedUpgrade.size()) +
                          " archive(s) with the settings of just applied policy");
        ScheduleUpgrade(std::move(postponedUpgrade), policy);
    }
}

// Touches only the archives whose stored retention differs from the new one. With rows at 600 and
// 900 and a new value of 900, only the first is rewritten and rescheduled; the second keeps its
// deadline.
void DataBus::RescheduleRetention(uint32_t retention) {
    std::vector<ArchiveExpiration> affected;
    // Tells two kinds of failure apart. Before the select has finished there is no full list to
    // work on; after it the list can be rescheduled even when the transaction failed.
    bool selected = false;
    std::vector<std::pair<std::string, Common::Error>> failedUpdates;
    // One transaction for all the rows: one commit instead of one per archive, and the rows
    // rewritten are exactly those selected.
    const Common::Error transactionError = database_.RunTransaction([&] {
        for (ArchiveExpiration& row : SelectArchiveExpirations(database_)) {
            if (row.retention != static_cast<int64_t>(retention)) {
                affected.push_back(std::move(row));
            }
        }
        selected = true;
        for (const ArchiveExpiration& row : affected) {
            // A row that cannot be updated does not stop the others: its error stays in this list
            // and the transaction goes on.
            Common::Error updateError = CatchError([&] {
                database_.Use(DbStatement::ArchivesTableUpdateRetentionByID)
                    .BindInt64(1, retention)
                    .BindText(2, row.archive)
                    .Run();
            });
            if (!updateError.Success()) {
                failedUpdates.emplace_back(row.archive, std::move(updateError));
            }
        }
    });
    if (!selected) {
        Log(LOG_ERROR, "Failed to select archives required updating retention TTL: " +
                           transactionError.ToCompactString());
        return;
    }
    Log(LOG_INFO,
        "Selected " + std::to_string(affected.size()) + " archives affected by changed policy retention TTL");
    if (!transactionError.Success()) {
        // Nothing of the transaction stayed: every row keeps its old retention.
        failedUpdates.clear();
        for (const ArchiveExpiration& row : affected) {
            failedUpdates.emplace_back(row.archive, transactionError);
        }
    }
    for (const auto& [archiveID, updateError] : failedUpdates) {
        Common::Error failure =
            COMMON_LOGIC_ERROR("Failed to update retention TTL for archive='" + archiveID + "'");
        failure.AddSubError(updateError);
        Log(LOG_ERROR, failure.ToCompactString());
    }

    // Rescheduled with the new retention whether or not its row was rewritten: the archive
    // goes when the applied policy says.
    std::set<std::string> archiveIDs;
    std::vector<ArchiveDeadline> deadlines;
    deadlines.reserve(affected.size());
    for (ArchiveExpiration& row : affected) {
        // Copies the ID before the next statement moves it out of the row; the other way round,
        // the set would get a moved-from string.
        archiveIDs.insert(row.archive);
        // Uses the new retention, as row.retention still holds the old one: a timestamp of 1000
        // and a new value of 900 give 1900.
        deadlines.push_back(
            ArchiveDeadline{std::move(row.archive), Common::TimeValue{row.timestamp + retention, 0}});
    }
    // Must come before the new deadlines are added: it cancels by archive ID and would take those
    // away as well.
    engine_->CancelScheduledTasksByArchiveID(archiveIDs);
    ScheduleArchiveDeletions(std::move(deadlines));
}

// Archives keep the retention in their rows and their scheduled deletions; only the policy's
// properties and the copy in memory change. The mutex is the one ApplyPolicy takes, so the two
// cannot overlap.
void DataBus::RevokePolicy() {
    std::lock_guard<std::mutex> serial(policyUpdateMutex_);
    const PropertySet properties = {
        {"policy_applied", 0, std::nullopt},
        {"policy_name", std::nullopt, std::nullopt},
        {"policy_retention", std::nullopt, std::nullopt},
    };
    UpdateProperties(
        properties,
        [this] {
            {
                std::unique_lock<Common::SharedMutex> lock(policyLock_);
                currentPolicy_.reset();
            }
            Log(LOG_INFO, "Policy has been revoked");
        },
        [this](const Common::Error& error) {
            Log(LOG_ERROR, "Can't revoke policy: " + error.ToCompactString());
        });
}

// Fills currentPolicy_ from the properties table and writes nothing back. The policy is set only
// when the name and both numbers were found, so it is never half loaded.
void DataBus::LoadCurrentPolicy() {
    PropertyValues values;
    const Common::Error error = CatchError([&] {
        values = ReadProperties(database_, DbStatement::PropertiesTableSelectPolicy, TextColumn::Present);
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Can't read applied policy: " + error.ToCompactString());
        return;
    }
    const std::optional<int64_t> applied = IntegerOf(values, "policy_applied");
    const std::optional<std::string> name = TextOf(values, "policy_name");
    const std::optional<int64_t> retention = IntegerOf(values, "policy_retention");
    const std::optional<int64_t> cleanset = IntegerOf(values, "policy_cleanset");
    if (!applied) {
        Log(LOG_ERROR, "Applied policy status not found in database");
        return;
    }
    // Zero is what RevokePolicy stores, so it is a normal state and logged as information, while a
    // missing value is logged as an error.
    if (*applied == 0) {
        Log(LOG_INFO, "There is no applied policy for now");
        return;
    }
    if (!name) {
        Log(LOG_ERROR, "Applied policy name is not found in database");
        return;
    }
    if (!retention) {
        Log(LOG_ERROR, "Applied policy retention TTL value is not found in database");
        return;
    }
    if (!cleanset) {
        Log(LOG_ERROR, "Applied policy cleanset TTL value is not found in database");
        return;
    }
    // The table holds 64-bit integers that ApplyPolicy took from these same fields, so the casts
    // bring back the values it stored.
    const PolicyConfig policy{*name, static_cast<uint32_t>(*retention), static_cast<uint32_t>(*cleanset)};
    {
        std::unique_lock<Common::SharedMutex> lock(policyLock_);
        currentPolicy_ = policy;
    }
    Log(LOG_INFO, "Current policy: {name = '" + policy.name +
                      "', retention = " + std::to_string(policy.retention) +
                      ", cleanset = " + std::to_string(policy.cleanset) + "}");
}

// The model is changed in the success callback, so a failed write leaves the old constraints in
// force.
void DataBus::UpdateUploadConstraints(const UploadConstraintsConfiguration& constraints) {
    std::lock_guard<std::mutex> serial(uploadConstraintsUpdateMutex_);
    // Switches are stored as 1 or 0; ApplyCurrentUploadConstraints reads back anything but 0 as
    // true.
    const PropertySet properties = {
        {"upload_enabled", constraints.enabled ? 1 : 0, std::nullopt},
        {"upload_require_native_exe", constraints.require_native_exe ? 1 : 0, std::nullopt},
        {"upload_require_size_limit", constraints.require_size_limit ? 1 : 0, std::nullopt},
        {"upload_size_limit", static_cast<int64_t>(constraints.size_limit), std::nullopt},
    };
    UpdateProperties(
        properties,
        [&] {
            uploadConstraints_.UpdateUploadConstraints(constraints);
            Log(LOG_INFO, "Upload constraints updated: {enabled = " + BoolText(constraints.enabled) +
                              "', require_native_exe = " + BoolText(constraints.require_native_exe) +
                              "', require_size_limit = " + BoolText(constraints.require_size_limit) +
                              "', size_limit = " + std::to_string(constraints.size_limit) + "}");
        },
        [this](const Common::Error& error) {
            Log(LOG_ERROR, "Can't update upload constraints: " + error.ToCompactString());
        });
}

// Reads all the properties before it touches the model: one missing value leaves the model
// unchanged instead of partly updated.
void DataBus::ApplyCurrentUploadConstraints() {
    PropertyValues values;
    const Common::Error error = CatchError([&] {
        values = ReadProperties(database_, DbStatement::PropertiesTableSelectUploadConstraints,
                                TextColumn::Absent);
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Can't read upload constraints: " + error.ToCompactString());
        return;
    }
    const char* const keys[] = {"upload_enabled", "upload_require_native_exe", "upload_require_size_limit",
                                "upload_size_limit"};
    // Filled in the order of keys, so found[3] is the size limit. A change to the order of the
    // keys must be made in the assignments below too.
    int64_t found[4] = {};
    for (size_t index = 0; index < 4; ++index) {
        const std::optional<int64_t> value = IntegerOf(values, keys[index]);
        if (!value) {
            Log(LOG_ERROR,
                std::string("Upload constraints: '") + keys[index] + "' property is not found in database");
            return;
        }
        found[index] = *value;
    }
    UploadConstraintsConfiguration constraints;
    constraints.enabled = found[0] != 0;
    constraints.require_native_exe = found[1] != 0;
    constraints.require_size_limit = found[2] != 0;
    // Undoes the cast to a signed number made when the limit was stored, so the limit comes back
    // unchanged.
    constraints.size_limit = static_cast<uint64_t>(found[3]);
    uploadConstraints_.UpdateUploadConstraints(constraints);
    Log(LOG_INFO, "Applied upload constraints: {enabled = " + BoolText(constraints.enabled) +
                      ", require_native_exe = " + BoolText(constraints.require_native_exe) +
                      ", require_size_limit = " + BoolText(constraints.require_size_limit) +
                      ", size_limit = " + std::to_string(constraints.size_limit) + "}");
}

// Takes each archive's own retention from its row, where RescheduleRetention uses the new
// policy's. It cancels nothing first, so it suits a schedule that does not hold these deletions
// yet.
void DataBus::ScheduleExpiredArchivesDeletion() {
    std::vector<ArchiveExpiration> rows;
    const Common::Error error = CatchError([&] { rows = SelectArchiveExpirations(database_); });
    if (!error.Success()) {
        Log(LOG_ERROR, "Failed to select archives to run deferred tasks: " + error.ToCompactString());
        return;
    }
    std::vector<ArchiveDeadline> deadlines;
    deadlines.reserve(rows.size());
    for (ArchiveExpiration& row : rows) {
        // A deadline that has already passed is handed over like the others: a timestamp of 1000
        // and a retention of 600 give 1600, whatever the time is now.
        deadlines.push_back(
            ArchiveDeadline{std::move(row.archive), Common::TimeValue{row.timestamp + row.retention, 0}});
    }
    ScheduleArchiveDeletions(std::move(deadlines));
}

}  // namespace Quarantine
