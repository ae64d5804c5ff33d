/*
 * Brings the archives of the legacy directory into the current quarantine in stages that can be
 * resumed after a restart. HandleUpgrade lists them into the upgrade table, schedules placeholder
 * deletions that are still pending, and then hands the listed archives to one upgrade task, or
 * keeps them back while there is no policy. Two stored properties carry the progress from run to
 * run: one says that the listing was done, the other that no archive was left to process. The
 * remaining methods keep the rows of single archives and placeholders; some log a database failure
 * and go on, while RecordPendingPlaceholder and RegisterUpgradedArchive let it reach their caller.
 */
#include <string>
#include <utility>
#include <vector>

#include "data_bus/data_bus_backend.h"
#include "log_levels.h"
#include "common/os_path.h"
#include "common/string_utils.h"
#include "common/uuid.h"
#include "upgrade_quarantine/legacy_archive.h"
#include "database/quarantine_dbus_sql.h"
#include "database/quarantine_dbus_statement.h"

namespace Quarantine {

void DataBus::HandleUpgrade() {
    if (legacyDirectory_.empty()) {
        return;
    }
    // A missing property and one that can't be read both come back as no value, which is unequal
    // to 1, so the table is then set up again.
    if (SelectIntegerProperty("upgrade_check_completed") == 1) {
        Log(LOG_INFO, "Upgrade table is up to date");
    } else {
        // A successful setup is stored as 1 with the text of an empty error, a failed one as 0
        // with its reason.
        int64_t check = 1;
        std::string text = Common::Error().ToCompactString();
        const Common::Error error = CatchError([this] { SetupUpgradeTable(); });
        if (!error.Success()) {
            Log(LOG_ERROR, "Can't setup upgrade table: " + error.ToCompactString());
            check = 0;
            text = error.ToCompactString();
        }
        // The process marker goes back to NULL so that the new list is worked through.
        UpdateProperties(
            {{"upgrade_check_completed", check, text}, {"upgrade_process_completed", std::nullopt, std::nullopt}},
            [this] { Log(LOG_INFO, "Upgrade table setup completed"); },
            [this](const Common::Error& failure) {
                Log(LOG_ERROR, "Upgrade table setup completed, but with internal error: " + failure.ToCompactString());
            });
    }
    // The stored value is read back instead of relying on `check`: when the setup failed, or its
    // result could not be saved, the work stops here and the next call begins with the setup
    // again.
    if (SelectIntegerProperty("upgrade_check_completed") != 1) {
        return;
    }
    // Comes before the completion test, so that pending deletions are scheduled even when no
    // archive is left to upgrade.
    ResumePlaceholderDeletions();
    if (SelectIntegerProperty("upgrade_process_completed") == 1) {
        Log(LOG_INFO, "Upgrade process is already done");
        return;
    }

    std::vector<LegacyArchiveRef> entries;
    // A read that fails midway leaves the rows read so far in `entries`, and those are still
    // scheduled below. The completion mark needs a full read that found no rows, so a failed read
    // can't end the upgrade early.
    const Common::Error error = CatchError([&] {
        PreparedStatement statement(database_, SELECT_UPGRADE_ENTRIES_SQL);
        StatementUse use(statement);
        while (use.Step()) {
            entries.push_back(LegacyArchiveRef{use.ColumnText(0), use.ColumnInt64(1)});
        }
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Can't read entries for upgrade: " + error.ToCompactString());
    } else {
        Log(LOG_INFO, "Entries count for upgrade: " + std::to_string(entries.size()));
        if (entries.empty()) {
            UpdateProperties(
                {{"upgrade_process_completed", 1, std::nullopt}},
                [this] { Log(LOG_INFO, "Upgrade process has been marked as completed"); },
                [this](const Common::Error& failure) {
                    Log(LOG_ERROR, "Upgrade process completed, but with internal error: " + failure.ToCompactString());
                });
        }
    }
    if (entries.empty()) {
        return;
    }

    std::optional<PolicyConfig> policy;
    // Taken before the list is moved away, since the log lines below still need the number.
    const size_t count = entries.size();
    {
        // Looking for a policy and leaving the list behind happen under one lock: a policy set
        // under the same lock can't arrive between the two steps and miss the list. The policy is
        // copied out so that scheduling runs without the lock.
        std::unique_lock<Common::SharedMutex> lock(policyLock_);
        policy = currentPolicy_;
        if (!policy) {
            postponedUpgrade_ = std::move(entries);
        }
    }
    if (policy) {
        Log(LOG_INFO, "Scheduling upgrade process for " + std::to_string(count) +
                          " archive(s) with current policy settings");
        ScheduleUpgrade(std::move(entries), *policy);
    } else {
        Log(LOG_INFO, "Postpone upgrade process for " + std::to_string(count) + " archive(s) till policy is applied");
    }
}

// A failure of the table's SQL is thrown and makes HandleUpgrade store 0. A missing directory is a
// normal end: the check then counts as completed with no entries added.
void DataBus::SetupUpgradeTable() {
    database_.Execute(UPGRADE_TABLE_SQL);
    if (!Common::DirectoryExist(legacyDirectory_)) {
        Log(LOG_INFO, Common::FormatString("Directory '%s' not found, there is nothing to upgrade",
                                           legacyDirectory_.c_str()));
        return;
    }
    // The path as listed: the extension's letter case is the file's own.
    std::vector<std::pair<std::string, std::string>> archives;
    Common::ListDirectory(legacyDirectory_,
                          [&archives](_minicmn_FsItemType type, const std::string& name, const std::string& path) {
                              if (type == MINICMN_FS_ITEM_FILE) {
                                  if (std::optional<std::string> id = LegacyArchiveIDOfName(name)) {
                                      archives.emplace_back(*id, path);
                                  }
                              }
                              return false;
                          });
    for (const auto& [archiveID, path] : archives) {
        // Each archive has its own catch, so one that can't be entered is logged and the others
        // still get their rows. The captures are spelled out because C++17 does not let a lambda
        // capture structured bindings by name.
        const Common::Error error = CatchError([&, &archiveID = archiveID, &path = path] {
            const int64_t mtime = Common::GetFileModificationTime(path).seconds;
            PreparedStatement statement(database_, INSERT_UPGRADE_ENTRY_SQL);
            StatementUse(statement).BindText(1, archiveID).BindInt64(2, mtime).Run();
        });
        if (!error.Success()) {
            Log(LOG_ERROR, "Failed to handle upgrade for archive '" + archiveID + "': " + error.ToCompactString());
        }
    }
}

void DataBus::UpdateUpgradeEntry(const std::string& archiveID, bool processable, StatusCode status,
                                 const Common::Error& error) {
    const std::string message = FormatStatusMessage(status, error);
    const Common::Error failure = CatchError([&] {
        PreparedStatement statement(database_, UPGRADE_TABLE_SET_STATE_AND_STATUS_BY_ID_SQL);
        StatementUse(statement)
            .BindInt(1, processable ? 1 : 0)
            .BindInt(2, static_cast<int32_t>(status))
            .BindText(3, message)
            .BindText(4, archiveID)
            .Run();
    });
    if (!failure.Success()) {
        Log(LOG_ERROR, "Failed to update status of upgrade entry by ID: " + failure.ToCompactString());
    }
}

// No value stands for a missing row as well as for a failed read; a value read before the failure
// is dropped. If there were several rows, the last would win.
std::optional<int64_t> DataBus::SelectIntegerProperty(const std::string& key) {
    std::optional<int64_t> value;
    const Common::Error error = CatchError([&] {
        StatementUse use = database_.Use(DbStatement::PropertiesTableSelectInt);
        use.BindText(1, key);
        while (use.Step()) {
            value = use.ColumnInt64(0);
        }
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Can't read property '" + key + "' from database: " + error.ToCompactString());
        return std::nullopt;
    }
    return value;
}

void DataBus::ScheduleUpgrade(std::vector<LegacyArchiveRef> archives, const PolicyConfig& policy) {
    TaskUpgradeRequest request{std::move(archives), policy.retention, policy.cleanset};
    engine_->ScheduleMonotonic(0, upgradeQuarantineFactory_.CreateTask(Common::NewUuidAsStringLower(), request));
}

// Throws when the row can't be written, unlike ForgetPendingPlaceholder, so the caller learns that
// a later start would not find this deletion. Device and inode are stored as signed 64-bit
// numbers, the integers SQLite has: a 64-bit inode of 2^64-1 becomes -1, and the cast in
// ResumePlaceholderDeletions turns it back.
void DataBus::RecordPendingPlaceholder(const PendingPlaceholder& placeholder) {
    PreparedStatement statement(database_, INSERT_UPGRADE_PLACEHOLDER_SQL);
    StatementUse(statement)
        .BindText(1, placeholder.archiveID)
        .BindText(2, placeholder.path)
        .BindInt64(3, static_cast<int64_t>(placeholder.identity.device))
        .BindInt64(4, static_cast<int64_t>(placeholder.identity.inode))
        .BindInt(5, placeholder.attributeFlag ? 1 : 0)
        .Run();
}

void DataBus::ForgetPendingPlaceholder(const std::string& archiveID) {
    const Common::Error error = CatchError([&] {
        PreparedStatement statement(database_, DELETE_UPGRADE_PLACEHOLDER_SQL);
        StatementUse(statement).BindText(1, archiveID).Run();
    });
    if (!error.Success()) {
        // Harmless: the next start finds the placeholder gone or replaced and forgets it then.
        Log(LOG_ERROR, "Failed to forget the placeholder deletion of archive '" + archiveID +
                           "': " + error.ToCompactString());
    }
}

void DataBus::ResumePlaceholderDeletions() {
    std::vector<PendingPlaceholder> pending;
    // The rows are collected first, so the statement is finished before the first task is
    // scheduled.
    const Common::Error error = CatchError([&] {
        PreparedStatement statement(database_, SELECT_PENDING_UPGRADE_PLACEHOLDERS_SQL);
        StatementUse use(statement);
        while (use.Step()) {
            pending.push_back(PendingPlaceholder{
                use.ColumnText(0), use.ColumnText(1),
                DotFileIdentity{static_cast<dev_t>(use.ColumnInt64(2)), static_cast<ino_t>(use.ColumnInt64(3))},
                use.ColumnInt64(4) != 0});
        }
    });
    if (!error.Success()) {
        Log(LOG_ERROR, "Can't read pending placeholder deletions: " + error.ToCompactString());
        // Unlike the archive list in HandleUpgrade, a partly read list is dropped: nothing is
        // scheduled and the rows stay for the next start.
        return;
    }
    for (const PendingPlaceholder& placeholder : pending) {
        const std::string taskID = Common::NewUuidAsStringLower();
        Log(LOG_INFO, "Resume deletion of file '" + placeholder.path + "' on upgrade, task id: " + taskID);
        engine_->ScheduleMonotonic(0, upgradeQuarantineFactory_.CreatePlaceholderDeletion(taskID, placeholder));
    }
}

// The callback running at all is the sign that the archive has a row. This lets an upgrade be
// repeated after an interruption without inserting the same archive twice; a failed insertion is
// thrown by RegisterArchive.
void DataBus::RegisterUpgradedArchive(const Core::ArchiveInfo& info) {
    bool registered = false;
    database_.ReportArchiveInfo(info.archive, [&registered](const Core::ArchiveInfo&) { registered = true; });
    if (registered) {
        Log(LOG_INFO, "Upgraded archive '" + info.archive + "' is registered already");
        return;
    }
    database_.RegisterArchive(info);
}

}  // namespace Quarantine
