#pragma once

#include <optional>
#include <string>

#include <json/json.h>

#include "quarantine/backend/data_bus_interface.h"
#include "quarantine/core/archive_meta.h"

namespace QuarantineCtl {

// The archive as the database registered it, with its file size from the archive's own "meta"
// entry in `dataPath` (the database keeps none; 0 when the archive cannot be read). None when
// the archive is not registered.
std::optional<Quarantine::Core::ArchiveInfo> FindArchiveRecord(Quarantine::DataBusInterface& backend,
                                                               const std::string& archiveID,
                                                               const std::string& dataPath);

// Sets the file size from the archive's "meta" entry in `dataPath`; left alone when the archive
// cannot be read.
void FillFileSize(Quarantine::Core::ArchiveInfo& info, const std::string& dataPath);

// One "name value" line per field, each indented by two blanks.
std::string ArchiveRecordText(const Quarantine::Core::ArchiveInfo& info);
// An object with one member per field, named as in the archive's metadata.
Json::Value ArchiveRecordJson(const Quarantine::Core::ArchiveInfo& info);

}  // namespace QuarantineCtl
