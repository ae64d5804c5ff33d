#pragma once

#include <string>

#include <json/json.h>

namespace QuarantineCtl {

// The archive's own record, its "meta" entry (stored without encryption). Throws
// Common::Error when the file cannot be read as an archive with that entry.
Json::Value ReadArchiveMeta(const std::string& path);

// Reads every entry of the archive to its end, with the data entry decrypted under
// `password`, so that every CRC-32 and authentication code is checked. Empty when all reads
// well, else what is wrong.
std::string CheckArchiveFile(const std::string& path, const std::string& password);

}  // namespace QuarantineCtl
