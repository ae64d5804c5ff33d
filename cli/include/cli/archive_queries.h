#pragma once

#include <optional>
#include <string>
#include <vector>

#include "abi/quarantine.h"
#include "cli/archive_record.h"
#include "cli/command.h"
#include "cli/issue.h"

namespace QuarantineCtl {

// The archive a word names: a UUID in any letter case (the archives are named in lower case),
// or the start of one registered archive's ID, at least 4 characters, as `list` shows 8 of
// them. Any other word as it is, for the add-on to refuse. Throws std::runtime_error when the
// start is shorter than that or fits more than one archive, or the archives cannot be listed.
std::string ResolveArchiveID(Session& session, const std::string& word);
inline constexpr char NO_SUCH_ARCHIVE[] = "no such archive in quarantine";

// ResolveArchiveID for a command that works on the archive: none, with "<word>: no such archive
// in quarantine" printed, when the word is neither an archive ID nor the start of a registered
// one's (the add-on would refuse it as an invalid ID).
std::optional<std::string> ResolveArchiveToWorkOn(Session& session, const std::string& word);

// The registered archive's record (see CheckedArchiveRecord), its archive file read as well
// (CheckArchiveReadable); none when it is not registered.
// Throws std::runtime_error with the issue when the query failed.
std::optional<ArchiveRecord> FindArchiveRecord(Session& session, const std::string& archiveID);

// The registered archives of `paging` in its order (null: all, in the add-on's default order);
// no archive file is opened.
// Throws std::runtime_error with the issue when the query failed.
std::vector<ArchiveRecord> ListArchiveRecords(Session& session, const _QuarantinePaging* paging);

}  // namespace QuarantineCtl
