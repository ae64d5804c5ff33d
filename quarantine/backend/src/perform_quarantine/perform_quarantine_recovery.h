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
    std::function<void(int level, const std::string& text)> log;
};

// A quarantine renames its archive to the final name before it deletes the original, and
// registers it afterwards; a run that ended in between (or whose registration failed) leaves a
// complete archive without its record. At start-up, each archive ID + ".zip" of the archive
// directory without a record is registered from its "meta" entry, unless its history row was
// closed already (restored or deleted): then it is a leftover and removed. Failures are logged
// and the next archive is handled.
void RecoverUnregisteredArchives(const std::string& archiveDirectory,
                                 const ArchiveRecoveryCallbacks& callbacks);

}  // namespace Quarantine
