#include "perform_quarantine/perform_quarantine_recovery.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "common/error.h"
#include "common/os_path.h"
#include "common/uuid.h"
#include "log_levels.h"
#include "perform_quarantine/perform_quarantine_original_match.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {
namespace {

constexpr char ARCHIVE_SUFFIX[] = ".zip";

bool IsClosed(ArchiveState state) {
    return state == ArchiveState::Restored || state == ArchiveState::Deleted ||
           state == ArchiveState::DeletedByRetention;
}

std::string ArchivePath(const std::string& archiveDirectory, const std::string& archiveID) {
    return Common::OsPathJoin(archiveDirectory, archiveID + ARCHIVE_SUFFIX);
}

void RecoverArchive(const std::string& archiveID, const std::string& path,
                    const ArchiveRecoveryCallbacks& callbacks) {
    if (callbacks.isRegistered(archiveID)) {
        return;
    }
    if (IsClosed(callbacks.archiveState(archiveID))) {
        Common::DeleteFileIfExist(path);
        callbacks.log(LOG_INFO, "Deleted leftover archive '" + path + "' of a closed history entry");
        return;
    }
    const Core::ArchiveInfo info = Core::ReadArchiveInfo(path);
    if (info.archive != archiveID) {
        throw COMMON_LOGIC_ERROR("its meta names archive '" + info.archive + "'");
    }
    const std::string original = Core::OriginalPath(info);
    if (MatchArchivedOriginal(original, info.filesize, info.sha256) == OriginalMatch::Archived) {
        Common::DeleteFileIfExist(path);
        callbacks.log(LOG_INFO, "Removed archive '" + archiveID +
                                    "' of an interrupted quarantine: its original '" + original +
                                    "' is still in place");
        return;
    }
    callbacks.registerArchive(info);
    callbacks.log(LOG_INFO, "Registered archive '" + archiveID + "' that was found without its record");
}

}  // namespace

void RecoverUnregisteredArchives(const std::string& archiveDirectory,
                                 const ArchiveRecoveryCallbacks& callbacks) {
    // Listed first and handled afterwards, so that the listing never sees its own deletions.
    std::vector<std::pair<std::string, std::string>> archives;
    try {
        const size_t suffixSize = sizeof(ARCHIVE_SUFFIX) - 1;
        Common::EnumerateFilesInDirectory(
            archiveDirectory,
            [&](_minicmn_FsItemType, const std::string& name, const std::string& path) {
                if (name.size() > suffixSize &&
                    name.compare(name.size() - suffixSize, suffixSize, ARCHIVE_SUFFIX) == 0) {
                    const std::string archiveID = name.substr(0, name.size() - suffixSize);
                    // Only names the quarantine gives its archives.
                    if (Common::IsUuid(archiveID)) {
                        archives.emplace_back(archiveID, path);
                    }
                }
                return false;
            },
            false);
    } catch (const Common::Error& error) {
        callbacks.log(LOG_ERROR, "Failed to look for unregistered archives: " + error.ToCompactString());
        return;
    }
    for (const auto& [archiveID, path] : archives) {
        try {
            RecoverArchive(archiveID, path, callbacks);
        } catch (const Common::Error& error) {
            callbacks.log(LOG_ERROR, "Can't recover archive '" + path + "': " + error.ToCompactString());
        }
    }
}

void FinishInterruptedQuarantine(const std::string& archiveDirectory, const Core::ArchiveInfo& registered,
                                 const ArchiveRecoveryCallbacks& callbacks) {
    const std::string& archiveID = registered.archive;
    const std::string prefix = "Interrupted quarantine of archive '" + archiveID + "'";
    try {
        const std::string original = Core::OriginalPath(registered);
        const std::string archive = ArchivePath(archiveDirectory, archiveID);
        if (!Common::FileExist(archive)) {
            struct stat status {};
            if (lstat(original.c_str(), &status) != 0) {
                callbacks.log(LOG_ERROR,
                              prefix + ": both its archive and its original '" + original + "' are missing");
                return;
            }
            callbacks.unregisterArchive(archiveID);
            callbacks.log(LOG_WARNING,
                          prefix + " undone: its archive is missing, the original '" + original + "' stays");
            return;
        }
        // The database keeps no size: the archive's own record has it.
        const Core::ArchiveInfo meta = Core::ReadArchiveInfo(archive);
        switch (DeleteOriginalIfArchived(original, meta.filesize, meta.sha256)) {
            case OriginalMatch::Missing:
                callbacks.log(LOG_INFO, prefix + " had completed: the original '" + original + "' is gone");
                break;
            case OriginalMatch::Archived:
                callbacks.log(LOG_INFO, prefix + " finished: deleted the original '" + original + "'");
                break;
            case OriginalMatch::Different:
                callbacks.log(LOG_WARNING,
                              prefix + ": '" + original +
                                  "' is not the archived file; it is left alone, the archive is kept");
                break;
        }
    } catch (const Common::Error& error) {
        callbacks.log(LOG_ERROR, "Can't finish the interrupted quarantine of archive '" + archiveID +
                                     "': " + error.ToCompactString());
    }
}

}  // namespace Quarantine
