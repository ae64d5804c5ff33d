#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <json/json.h>

#include "abi/quarantine.h"

namespace QuarantineCtl {

// A registered archive as the tool shows it: an entry of the add-on's list or report, and what
// is wrong with its archive file.
struct ArchiveRecord {
    std::string archive;
    std::string location;
    std::string file;
    uint64_t filesize = 0;
    std::string threat;
    std::string initiator;
    std::string md5;
    std::string sha1;
    std::string sha256;
    std::string policy;
    int64_t timestamp = 0;
    uint64_t retention = 0;
    uint64_t cleanset = 0;
    uint64_t attributes = 0;
    // What is wrong with the archive's file: empty when it reads well, else
    // ARCHIVE_FILE_MISSING or ARCHIVE_FILE_UNREADABLE.
    std::string problem;
};

inline constexpr char ARCHIVE_FILE_MISSING[] = "archive file missing";
inline constexpr char ARCHIVE_FILE_UNREADABLE[] = "archive file unreadable";

// The bytes of a recorded location or file name: the escape undone when `attributes` say it
// was applied (QUARANTINE_ATTRIBUTE_ESCAPED_NAME); a damaged escape as it is.
std::string OriginalBytes(const std::string& text, uint64_t attributes);

// The archive file of `archiveID` in the data directory.
std::string ArchivePath(const std::string& dataPath, const std::string& archiveID);

// The entry's fields, and ARCHIVE_FILE_MISSING when its archive is not in `dataPath`; the file
// is looked at, not opened, so that a page of a listing opens no archive.
ArchiveRecord CheckedArchiveRecord(const _QuarantineEntry& entry, const std::string& dataPath);
// Marks the record ARCHIVE_FILE_UNREADABLE when its archive's record cannot be read.
void CheckArchiveReadable(ArchiveRecord& record, const std::string& dataPath);

// An object with one member per field, named as in the archive's metadata, and "problem"
// when there is one.
Json::Value ArchiveRecordJson(const ArchiveRecord& record);

// "name: value" lines, values aligned; times in local ISO 8601, sizes and durations in human
// units, texts escaped (EscapedText). A "problem" line follows when there is one, then `more`
// (its values escaped too).
std::string ArchiveRecordText(const ArchiveRecord& record,
                              const std::vector<std::pair<std::string, std::string>>& more = {});

}  // namespace QuarantineCtl
