#pragma once

#include <optional>
#include <string>

#include "common/sized_buffer.h"

namespace Quarantine {

// The archive ID a legacy directory entry stands for: its name without extension when that
// is a UUID and the extension is "zip" in any letter case; none otherwise.
std::optional<std::string> LegacyArchiveIDOfName(const std::string& name);

// The path of the legacy archive of `archiveID` under the name it is listed with. Throws
// Common::Error (ErrorNotFound) when no regular file in the directory is that archive.
std::string FindLegacyArchive(const std::string& legacyDirectory, const std::string& archiveID);

// A legacy record holds a few paths and names: anything larger is not one.
constexpr size_t kMaxLegacyRecordSize = 1 << 20;

// The metadata record (entry archive ID + ".dat", stored without encryption) of the legacy
// archive at `path`. Throws Common::Error (ErrorArchiveUnknown) for a record larger than
// kMaxLegacyRecordSize.
Common::SizedBuffer ReadLegacyQuarantineMeta(const std::string& path, const std::string& archiveID);

}  // namespace Quarantine
