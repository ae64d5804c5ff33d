#pragma once

#include <memory>
#include <string>

#include <sys/stat.h>

#include "abi/dmcore.h"
#include "dmcore_backup.h"
#include "dmcore_fd.h"
#include "dmcore_restore.h"

// The objects behind the opaque handles of the driver-manager tables.

struct _QRTScanContext {
    std::string path;
    // Backup: the file, opened when the context was, and its status before anything read it.
    Host::DmCore::UniqueFd file;
    struct stat status = {};
    // Restore: where the file goes.
    std::shared_ptr<Host::DmCore::RestoreTarget> restore;
};

struct _QRTFileHandle {
    std::unique_ptr<Host::DmCore::BackupReader> backup;
    std::unique_ptr<Host::DmCore::RestoreWriter> restore;
    // A handle of the file info table.
    Host::DmCore::UniqueFd info;
};
