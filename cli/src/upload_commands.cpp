/*
 * Runs two upload commands directly against the backend and returns the exit status: one posts an
 * archive's upload and blocks until it ends, the other replaces the upload constraints.
 */
#include "cli/upload_commands.h"

#include <iostream>

#include "cli/upload_watch.h"
#include "quarantine/backend/data_bus.h"
#include "quarantine/status/error_codes.h"

namespace QuarantineCtl {

int RunUploadArchive(Quarantine::DataBusInterface& backend, const std::string& archiveID) {
    std::string activityID;
    const Quarantine::StatusResult posted = Quarantine::PostArchiveUpload(backend, archiveID, activityID);
    if (posted.status != Quarantine::StatusCode::Success) {
        std::cerr << "quarantinectl: " << archiveID << ": "
                  << Quarantine::FormatStatusMessage(posted.status, posted.error) << "\n";
        return 1;
    }
    // Passing the activity ID from the post follows exactly this upload, not an earlier one of the
    // same archive.
    const UploadResult result = WaitForUpload(backend, archiveID, activityID);
    std::cout << "archive " << archiveID << ": upload: " << DescribeUpload(result) << "\n";
    // An archive the server already has counts as success; not offered and failed both give 1.
    return result.kind == UploadResult::Uploaded || result.kind == UploadResult::AlreadyKnown ? 0 : 1;
}

int RunUploadConstraints(Quarantine::DataBusInterface& backend, const UploadOptions& options) {
    const Quarantine::UploadConstraintsConfiguration constraints = ConstraintsFromOptions(options);
    backend.UpdateUploadConstraints(constraints);
    std::cout << "upload constraints: " << DescribeConstraints(constraints) << "\n";
    return 0;
}

}  // namespace QuarantineCtl
