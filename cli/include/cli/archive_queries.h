#pragma once

#include <optional>
#include <string>
#include <vector>

#include "abi/quarantine.h"
#include "cli/archive_record.h"
#include "cli/command.h"
#include "cli/issue.h"

namespace QuarantineCtl {

// Archive IDs are UUIDs in any letter case; the archives are named in lower case.
std::string CanonicalArchiveID(const std::string& word);

// The registered archive's record (see CheckedArchiveRecord); none when it is not registered.
// Throws std::runtime_error with the issue when the query failed.
std::optional<ArchiveRecord> FindArchiveRecord(Session& session, const std::string& archiveID);

// Every registered archive in the order of `paging` (null: the add-on's default order).
// Throws std::runtime_error with the issue when the query failed.
std::vector<ArchiveRecord> ListArchiveRecords(Session& session, const _QuarantinePaging* paging);

}  // namespace QuarantineCtl
