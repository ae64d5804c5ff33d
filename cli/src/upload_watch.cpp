#include "cli/upload_watch.h"

#include <chrono>
#include <thread>

#include "quarantine/backend/quarantine_dbus_records.h"

namespace QuarantineCtl {
namespace {

constexpr char UPLOAD_ACTIVITY[] = "UPLOAD";
constexpr std::chrono::milliseconds POLL_INTERVAL{50};

bool IsFinal(int32_t state) {
    return state == static_cast<int32_t>(Quarantine::ActivityState::Completed) ||
           state == static_cast<int32_t>(Quarantine::ActivityState::Interrupted);
}

UploadResult ResultOf(const Quarantine::ActivityDatabaseEntry& activity) {
    const Quarantine::StatusCode status = activity.status.value_or(Quarantine::StatusCode::ErrorInternal);
    if (status == Quarantine::StatusCode::Success) {
        return {UploadResult::Uploaded, ""};
    }
    const std::string message = activity.status_message.value_or("interrupted");
    // The server said it has the sample.
    if (status == Quarantine::StatusCode::ErrorNotAllowed) {
        return {UploadResult::AlreadyKnown, message};
    }
    return {UploadResult::Failed, message};
}

}  // namespace

UploadResult WaitForUpload(Quarantine::DataBusInterface& backend, const std::string& archiveID,
                           const std::optional<std::string>& activityID) {
    Quarantine::ActivityQueryParameters query;
    if (activityID) {
        query.activityIDs.push_back(*activityID);
    }
    for (;;) {
        std::optional<Quarantine::ActivityDatabaseEntry> upload;
        backend.ReportActivities(query, [&](const Quarantine::ActivityDatabaseEntry& activity,
                                            const std::optional<Quarantine::ActivityDatabaseProgress>&) {
            if (activity.name == UPLOAD_ACTIVITY && activity.archive_id == archiveID) {
                upload = activity;
            }
        });
        // A quarantine posts its upload before it completes: no activity now means none.
        if (!upload) {
            return {UploadResult::NotOffered, ""};
        }
        if (IsFinal(upload->state)) {
            return ResultOf(*upload);
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

std::string DescribeUpload(const UploadResult& result) {
    switch (result.kind) {
        case UploadResult::NotOffered:
            return "not offered (the upload constraints refused it)";
        case UploadResult::Uploaded:
            return "uploaded";
        case UploadResult::AlreadyKnown:
            return "the server already has it";
        case UploadResult::Failed:
            break;
    }
    return "failed: " + result.message;
}

}  // namespace QuarantineCtl
