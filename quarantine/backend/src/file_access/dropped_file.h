#pragma once

#include <string>

#include "common/error.h"
#include "common/unique_fd.h"

namespace Quarantine {

// A file that another program drops for the service to act on (autorun requests, the
// maintenance file), opened for reading or refused.
struct DroppedFile {
    Common::UniqueFd fd;    // open for reading when accepted
    std::string refusal;    // why it is not acted on; empty when accepted
    bool regular = false;   // a regular file, even when refused for its owner or mode
};

// Opens `name` in `directory`, never through a symbolic link and never anything but a regular
// file, when the directory and the file belong to root or this process's user and neither
// group nor others may write them. A refusal reads "<what> '<path>' is a symbolic link", "... is
// not a regular file", "... belongs to user N", "... is writable by group or others", or the
// same of "directory '<directory>'". Throws Common::Error when the directory or the file cannot
// be looked at (a file that is gone included).
DroppedFile OpenDroppedFile(const std::string& directory, const char* name, const std::string& what);

// Something under `path`, a link (dangling or not) included: it is refused rather than
// reported missing.
bool DirectoryEntryExists(const std::string& path);

// "<message>" with the system error as its cause.
Common::Error DroppedFileError(const std::string& message, int errnum);

}  // namespace Quarantine
