/*
 * Posts the upload of an archive that is already in quarantine. The request passes a row of
 * checks, from the ID to the upload constraints, and the first that fails ends it with its own
 * status. Only then is the archive copied into the uploads cache and an internal upload task
 * posted for the copy, while the quarantined original stays where it is.
 */
#include <optional>
#include <string>

#include "common/os_path.h"
#include "common/uuid.h"
#include "data_bus/data_bus_backend.h"
#include "generate_upload/upload_artifact.h"
#include "log_levels.h"
#include "perform_upload/perform_upload.h"

namespace Quarantine {

// Another implementation of the interface fails the cast and gets a refusal, with activityID left
// as it was.
StatusResult PostArchiveUpload(DataBusInterface& backend, const std::string& archiveID,
                               std::string& activityID, const std::optional<std::string>& clientID) {
    DataBus* bus = dynamic_cast<DataBus*>(&backend);
    if (!bus) {
        return {StatusCode::ErrorNotAllowed, COMMON_LOGIC_ERROR("Not allowed: sample upload is not available")};
    }
    return bus->PostArchiveUpload(archiveID, activityID, clientID);
}

StatusResult DataBus::PostArchiveUpload(const std::string& archiveID, std::string& activityID,
                                        const std::optional<std::string>& clientID) {
    const std::string prefix = "Can't post upload of archive(" + archiveID + "): ";
    // Must come before the path is built: the ID becomes part of a file name, and text such as
    // "../x" would lead out of the archive directory.
    if (!Common::IsUuid(archiveID)) {
        return RefusePost(StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Invalid archive ID: " + archiveID), prefix);
    }
    bool registered = false;
    database_.ReportArchiveInfo(archiveID, [&registered](const Core::ArchiveInfo&) { registered = true; });
    if (!registered) {
        return RefusePost(StatusCode::ErrorNoArchive,
                          COMMON_LOGIC_ERROR("Archive '" + archiveID + "' is not in quarantine"), prefix);
    }
    // The archive's own record has the size and attributes the constraints look at.
    const std::string archivePath = Common::OsPathJoin(archiveDirectory_, archiveID + ".zip");
    // Filled only if the read does not throw, so the return below is what makes the later uses of
    // *info valid.
    std::optional<Core::ArchiveInfo> info;
    const Common::Error unreadable = CatchError([&] { info = Core::ReadArchiveInfo(archivePath); });
    if (!unreadable.Success()) {
        return RefusePost(GetStatusCode(unreadable), unreadable, prefix);
    }
    // Refused here, not by the upload: an archive quarantined without one cannot be sent.
    if (!CatchError([&] { ClientIdentifier(*info, clientID); }).Success()) {
        return RefusePost(
            StatusCode::ErrorNotAllowed,
            COMMON_LOGIC_ERROR("Not allowed: archive '" + archiveID +
                               "' records no client identifier for the server, and none was given"),
            prefix);
    }
    // The original path is rebuilt from its two parts, so /home/a and b.bin give /home/a/b.bin.
    // The size is that of the original file, not of the zip.
    const UploadConstraintsRequest candidate{Common::OsPathJoin(info->location, info->file), info->filesize,
                                             (info->attributes & Core::ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE) != 0};
    if (!uploadConstraints_.PassUploadConstraints(candidate,
                                                  [this](int level, const std::string& text) { Log(level, text); })) {
        return {StatusCode::ErrorNotAllowed, COMMON_LOGIC_ERROR("Upload not allowed by the upload constraints")};
    }
    // The copy comes before the post, because the task may start at once and works from the
    // uploads cache.
    const Common::Error copied = CatchError([&] {
        CopyArchiveToUploadsCache(archivePath, uploadsCacheDirectory_, archiveID);
    });
    if (!copied.Success()) {
        return RefusePost(StatusCode::ErrorInternal, copied, prefix);
    }
    StatusResult posted = PostUploadTask(archiveID, activityID, clientID);
    if (posted.status != StatusCode::Success) {
        // Without a task nothing would use the copy. A failed deletion is dropped here, so that
        // the caller gets the reason for the refused post.
        CatchError([this, &archiveID] { Common::DeleteFileIfExist(UploadArtifactPath(uploadsCacheDirectory_, archiveID)); });
        Log(LOG_ERROR, prefix + posted.error.ToCompactString());
        return posted;
    }
    Log(LOG_INFO, "Posted upload(" + activityID + ") of archive(" + archiveID + ")");
    return posted;
}

}  // namespace Quarantine
