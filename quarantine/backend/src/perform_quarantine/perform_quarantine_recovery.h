#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"

#include "delete_from_quarantine/delete_from_quarantine.h"
#include "perform_quarantine/perform_quarantine.h"

namespace Quarantine {

// How the start-up reaches the database for the recovery of archives.
struct ArchiveRecoveryCallbacks {
    // The ID of every archive with its row in table archives, in one query (best in ascending
    // order); throws Common::Error.
    std::function<std::vector<std::string>()> registeredArchiveIDs;
    ArchiveStateCallback archiveState;
    RegisterArchiveCallback registerArchive;
    UnregisterArchiveCallback unregisterArchive;
    std::function<void(int level, const std::string& text)> log;
};

// One file of a quarantine in the archive directory.
struct ArchiveDirectoryEntry {
    std::string archiveID;
    std::string path;
};

// The archive directory as the start-up lists it, once for all its passes: only the names a
// quarantine gives its files, archive ID + ".zip" and archive ID + ".part", in listing order.
// Any other file (a user's "thesis.part" in a misconfigured directory) is not ours.
struct ArchiveDirectoryListing {
    std::vector<ArchiveDirectoryEntry> archives;
    // Archives of quarantines that never finished.
    std::vector<ArchiveDirectoryEntry> partials;
    // What ended the listing early; the entries listed before it stay.
    Common::Error error;
};

ArchiveDirectoryListing ListArchiveDirectory(const std::string& archiveDirectory);

// A quarantine writes its archive as ".part", renames it to the final ".zip", registers it,
// and only then deletes the original. A run that ended in between leaves one of these states,
// each recognised here at start-up and finished or undone (failures are logged and the next
// archive is handled):
//
// - a listed archive without a record: the registration never committed, so the original
//   was not deleted. While the original is still the archived file (its size and SHA-256) the
//   archive is removed; otherwise (the original is gone, as after a run of the older order that
//   deleted before registering, or it changed) it is registered from its "meta" entry. A
//   leftover whose history row was closed already (restored or deleted) is removed. Nothing
//   is done when the listing or the query of the registered archives failed.
void RecoverUnregisteredArchives(const ArchiveDirectoryListing& listing,
                                 const ArchiveRecoveryCallbacks& callbacks);

// - a registered archive of a quarantine whose activity was still running: the original is
//   deleted when it is still the archived file; gone, the quarantine had completed; another
//   file there is left alone, and so is the archive. A registration whose archive file is
//   missing while the original is still there is taken back.
void FinishInterruptedQuarantine(const std::string& archiveDirectory, const Core::ArchiveInfo& registered,
                                 const ArchiveRecoveryCallbacks& callbacks);

}  // namespace Quarantine
