#pragma once

#include <cstdint>
#include <string>

#include <sys/stat.h>

namespace Host {
class Logger;
}

namespace Host::DmCore {

// Loggers of the components holding the interface; the latest one added gets the driver's lines.
void AddLogger(Logger* logger);
void RemoveLogger(Logger* logger);
// A warning under the tag "dmcore", to the latest logger added; dropped when there is none.
void LogWarning(const std::string& text);

// Whether a setting of the host makes another security product refuse access to `path`.
bool IsPathBlocked(const std::string& path);

// Records that the file at `path`, as `st` describes it, is clean until `expiry`.
void RecordCleanMark(const std::string& path, const struct stat& st, uint64_t expiry);

}  // namespace Host::DmCore
