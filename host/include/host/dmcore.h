#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "abi/dmcore.h"
#include "host/component_info.h"
#include "host/framework.h"
#include "host/logger.h"

// The reference host's driver manager: file access for backup and restore through the record
// stream of abi/dmcore.h, for Linux. One driver manager serves the whole process.
namespace Host::DmCore {

// Host setting: "blocked-paths" in section "dmcore", a ':'-separated list of paths that
// another security product guards (see SetBlockedPaths).
inline constexpr char kSettingsSection[] = "dmcore";
inline constexpr char kBlockedPathsKey[] = "blocked-paths";

// A fresh "dmcore" interface record (a _CrttiDmcoreInterface) for one request; while it lives,
// the driver's warnings go to `logger` (none when null).
std::unique_ptr<InterfaceInstance> NewInterface(Logger* logger);

// Plugs the driver manager into the framework: applies its settings and offers "dmcore".
void Offer(Framework& framework);

// Points the initializer at the function tables (what the interface's first operation hands out).
void FillInitializer(_QRTInitializer& initializer);

// Whether the driver offers a DMCORE_FEATURE_* (the interface's second operation).
bool HasFeature(int32_t feature);

// The file id the driver checks (device and inode numbers) of a file's status.
std::array<uint8_t, DMCORE_FILE_ID_SIZE> FileIdOf(const struct stat& st);

// Host setting: paths for which another security product refuses access. Opening one of them,
// or anything below one that is a directory, fails with DMCORE_E_BLOCKED. Replaces the list.
void SetBlockedPaths(std::vector<std::string> paths);

// Until when (seconds since 1970-01-01 UTC) the file now at `path` counts as clean, after a
// restore that was closed with a clean mark; none when no mark was recorded for this file.
std::optional<uint64_t> CleanMarkExpiry(const std::string& path);

}  // namespace Host::DmCore
