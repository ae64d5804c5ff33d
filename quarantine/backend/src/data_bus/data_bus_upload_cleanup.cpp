/*
 * Clears the uploads cache directory of files that unfinished upload work left behind. Names are
 * matched by IsUploadArtifactName, collected, and then deleted one by one, with failures logged
 * and not thrown.
 */
#include <string>
#include <utility>
#include <vector>

#include "common/os_path.h"
#include "common/uuid.h"
#include "data_bus/data_bus_backend.h"
#include "log_levels.h"

namespace Quarantine {
namespace {

// <archive ID>.part or <archive ID>.zip: what a generate-upload, a quarantine's copy or an
// upload that did not finish leaves behind.
bool IsUploadArtifactName(const std::string& name) {
    // A 41-character name ending in ".part" is compared from position 36, and its first 36
    // characters must be a UUID. The size test keeps the subtraction from wrapping and rules out a
    // bare ".zip".
    for (const std::string suffix : {".part", ".zip"}) {
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return Common::IsUuid(name.substr(0, name.size() - suffix.size()));
        }
    }
    return false;
}

}  // namespace

void DataBus::DeleteArtifactsFromAbortedUploadRequests(const std::string& uploadsCacheDirectory) {
    if (!Common::DirectoryExist(uploadsCacheDirectory)) {
        return;
    }
    // Listed first and deleted afterwards, so that the listing never sees its own deletions.
    std::vector<std::pair<std::string, std::string>> artifacts;
    const Common::Error listError = CatchError([&] {
        Common::EnumerateFilesInDirectory(
            uploadsCacheDirectory,
            [&artifacts](_minicmn_FsItemType, const std::string& name, const std::string& path) {
                if (IsUploadArtifactName(name)) {
                    artifacts.emplace_back(name, path);
                }
                return false;
            },
            false);
    });
    // No return here: files collected before the listing failed are still deleted below.
    if (!listError.Success()) {
        Log(LOG_ERROR, "Failed to delete artifacts from aborted upload requests: " + listError.ToCompactString());
    }
    for (const auto& [name, path] : artifacts) {
        // Caught for each file, so one that can't be deleted doesn't keep the rest in place.
        const Common::Error error = CatchError([&path = path] { Common::DeleteFileIfExist(path); });
        if (error.Success()) {
            Log(LOG_INFO, "Deleted artifact of aborted upload request: '" + path + "'");
        } else {
            Log(LOG_ERROR, "Failed to delete artifact of aborted upload request: can't delete file '" + name +
                               "': " + error.ToCompactString());
        }
    }
}

}  // namespace Quarantine
