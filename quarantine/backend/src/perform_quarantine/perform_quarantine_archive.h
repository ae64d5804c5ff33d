#pragma once

#include <string>

namespace Quarantine {

// Creates the archive directory and its missing parents (mode 0700: it holds users' files)
// when it went missing.
void EnsureArchiveDirectory(const std::string& directory);

// Creates the new, empty file `path`, readable by the service's user only; never opens an
// existing file or goes through a link.
void CreatePrivateFile(const std::string& path);

// Brings a directory's entries to the disk before returning (an archive's data is there once
// its writer is finalized).
void FlushDirectory(const std::string& path);

}  // namespace Quarantine
