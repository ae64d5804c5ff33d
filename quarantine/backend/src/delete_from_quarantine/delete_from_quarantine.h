#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/non_copyable.h"
#include "quarantine/backend/data_bus_listener_interface.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/backend/task_requests.h"
#include "quarantine/backend/task.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {

// The state of an archive in the archive history.
using ArchiveStateCallback = std::function<ArchiveState(const std::string& archiveID)>;
// Drops the archive's scheduled tasks and moves it to the history (DeletedByRetention when
// bySchedule, otherwise Deleted).
using ForgetDeletedArchiveCallback = std::function<void(const std::string& archiveID, bool bySchedule)>;
// The archive's row in the database, if it has one.
using ArchiveRecordCallback = std::function<std::optional<Core::ArchiveInfo>(const std::string& archiveID)>;

// Removes an archive for good, on a caller's request or when its retention has run out.
class DeleteFromQuarantineTaskFactory : public Common::NonCopyable {
public:
    static constexpr char TAG_ACTIVITY_NAME[] = "DELETE";

    DeleteFromQuarantineTaskFactory(std::string archiveDirectory, DataBusListenerInterface& listener,
                                    ArchiveStateCallback archiveState,
                                    ForgetDeletedArchiveCallback forgetArchive,
                                    ArchiveRecordCallback archiveRecord);

    // Refuses only an archive that neither exists nor ever existed; deleting one that was
    // restored or deleted already is accepted (the task then does nothing).
    TaskResult ValidateRequest(const DeleteRequest& request) const;
    // The audit form: {"archive_id", "task_id"}.
    std::string SerializeRequest(const std::string& taskID, const DeleteRequest& request) const;
    std::unique_ptr<Task> CreateTask(bool bySchedule, const std::string& taskID,
                                     const std::string& archiveID) const;

private:
    const std::string archiveDirectory_;
    DataBusListenerInterface& listener_;
    const ArchiveStateCallback archiveState_;
    const ForgetDeletedArchiveCallback forgetArchive_;
    const ArchiveRecordCallback archiveRecord_;
};

class DeleteFromQuarantineTask : public Task {
public:
    DeleteFromQuarantineTask(bool bySchedule, std::string taskID, std::string archiveID,
                             std::string archiveDirectory, DataBusListenerInterface& listener,
                             ArchiveStateCallback archiveState, ForgetDeletedArchiveCallback forgetArchive,
                             ArchiveRecordCallback archiveRecord);

    const std::string& GetTaskID() const override { return taskID_; }
    const std::optional<std::string>& GetArchiveID() const override { return archiveIDValue_; }
    const std::string& Describe() const override;
    TaskResult Perform(TaskContext& context) override;

private:
    TaskResult DeleteArchive(TaskContext& context);
    Core::ArchiveInfo ArchiveRecord(TaskContext& context, const std::string& zip) const;

    const bool bySchedule_;
    const std::string taskID_;
    const std::string archiveID_;
    const std::string archiveDirectory_;
    DataBusListenerInterface& listener_;
    const ArchiveStateCallback archiveState_;
    const ForgetDeletedArchiveCallback forgetArchive_;
    const ArchiveRecordCallback archiveRecord_;
    const std::optional<std::string> archiveIDValue_;
};

}  // namespace Quarantine
