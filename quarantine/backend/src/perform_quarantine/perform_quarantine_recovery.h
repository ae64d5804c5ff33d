#pragma once

#include <functional>
#include <string>

#include "delete_from_quarantine/delete_from_quarantine.h"
#include "perform_quarantine/perform_quarantine.h"

namespace Quarantine {

// How the start-up reaches the database for the recovery of archives.
struct ArchiveRecoveryCallbacks {
    // Whether the archive has its row in table archives.
    std::function<bool(const std::string& archiveID)> isRegistered;
    ArchiveStateCallback archiveState;
    RegisterArchiveCallback registerArchive;
    UnregisterArchiveCallback unregisterArchive;
    std::function<void(int level, const std::string& text)> log;
};

// A quarantine writes its archive as ".part", renames it to the final ".zip", registers it,
// and only then deletes the original. A run that ended in between leaves one of these states,
// each recognised here at start-up and finished or undone (failures are logged and the next
// archive is handled):
//
// - an archive ID + ".zip" without a record: the registration never committed, so the original
//   was not deleted. While the original is still the archived file (its size and SHA-256) the
//   archive is removed; otherwise (the original is gone, as after a run of the older order that
//   deleted before registering, or it changed) it is registered from its "meta" entry. A
//   leftover whose history row was closed already (restored or deleted) is removed.
void RecoverUnregisteredArchives(const std::string& archiveDirectory,
                                 const ArchiveRecoveryCallbacks& callbacks);

// - a registered archive of a quarantine whose activity was still running: the original is
//   deleted when it is still the archived file; gone, the quarantine had completed; another
//   file there is left alone, and so is the archive. A registration whose archive file is
//   missing while the original is still there is taken back.
void FinishInterruptedQuarantine(const std::string& archiveDirectory, const Core::ArchiveInfo& registered,
                                 const ArchiveRecoveryCallbacks& callbacks);

}  // namespace Quarantine
