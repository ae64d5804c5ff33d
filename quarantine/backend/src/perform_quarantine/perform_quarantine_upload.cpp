/*
 * Offers a newly archived sample for upload in three steps: the constraints are asked, the archive
 * is copied to the uploads cache, and the upload is posted. A refusal or a failed copy ends the
 * sequence early without an error to the caller.
 */
#include "perform_quarantine/perform_quarantine_upload.h"

#include "common/error.h"
#include "log_levels.h"
#include "generate_upload/upload_artifact.h"

namespace Quarantine {
void OfferSampleForUpload(TaskContext& context, const PerformQuarantineEnvironment& environment,
                          const std::string& archivePath, const std::string& archiveID,
                          const std::string& file, const Core::ArchiveInfo& info) {
    const UploadConstraintsRequest candidate{file, info.filesize,
                                             (info.attributes & Core::ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE) != 0};
    if (!environment.uploadConstraints.PassUploadConstraints(
            candidate, [&context](int level, const std::string& text) { context.Log(level, text); })) {
        return;
    }
    try {
        // Removes its temporary copy itself when it fails.
        CopyArchiveToUploadsCache(archivePath, environment.uploadsCacheDirectory, archiveID);
    } catch (const Common::Error& error) {
        context.Log(LOG_ERROR, "Can't inititiate upload: " + error.ToCompactString());
        return;
    }
    context.Log(LOG_INFO, "Original sample is ready for upload as '" + archiveID + "' archive");
    // Comes after the copy because the upload task reads <archive ID>.zip from the uploads cache.
    environment.postUpload(archiveID);
}

}  // namespace Quarantine
