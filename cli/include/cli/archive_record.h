#pragma once

#include <optional>
#include <string>

#include <json/json.h>

#include "quarantine/backend/data_bus_interface.h"
#include "quarantine/core/archive_meta.h"

namespace QuarantineCtl {

// A registered archive as the tool shows it.
struct ArchiveRecord {
    Quarantine::Core::ArchiveInfo info;
    // What is wrong with the archive's file: empty when it reads well, else
    // ARCHIVE_FILE_MISSING or ARCHIVE_FILE_UNREADABLE.
    std::string problem;
};

inline constexpr char ARCHIVE_FILE_MISSING[] = "archive file missing";
inline constexpr char ARCHIVE_FILE_UNREADABLE[] = "archive file unreadable";

// The archive as the database registered it, with its file size from the archive's own "meta"
// entry in `dataPath` (the database keeps none). None when the archive is not registered.
std::optional<ArchiveRecord> FindArchiveRecord(Quarantine::DataBusInterface& backend,
                                               const std::string& archiveID, const std::string& dataPath);

// The record of a registered archive: the file size from the archive's "meta" entry in
// `dataPath`, or the problem that keeps it from being read.
ArchiveRecord CheckArchiveRecord(const Quarantine::Core::ArchiveInfo& info, const std::string& dataPath);

// One "name value" line per field, each indented by two blanks; control characters and
// backslashes in texts are escaped ("\n", "\t", "\\", "\xNN"), so that a name cannot break
// the lines. A "problem" line follows when there is one.
std::string ArchiveRecordText(const ArchiveRecord& record);
// An object with one member per field, named as in the archive's metadata, and "problem"
// when there is one.
Json::Value ArchiveRecordJson(const ArchiveRecord& record);

}  // namespace QuarantineCtl
