#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace Host::DmCore {

// Whether a setting of the host makes another security product refuse access to `path`.
bool IsPathBlocked(const std::string& path);

// Records that the file at `path`, as `st` describes it, is clean until `expiry`.
void RecordCleanMark(const std::string& path, const struct stat& st, uint64_t expiry);

}  // namespace Host::DmCore
