#pragma once

#include <cstdint>
#include <string>

namespace PkZip {
class ZipReader;
}

namespace Quarantine::Core {

// Entries of a quarantine archive, in the order they are written.
inline constexpr char ARCHIVE_ENTRY_DATA[] = "data";
inline constexpr char ARCHIVE_ENTRY_ATTRIBUTES[] = "attributes";
inline constexpr char ARCHIVE_ENTRY_META[] = "meta";

// Bits of ArchiveInfo::attributes.
inline constexpr uint64_t ARCHIVE_ATTRIBUTE_NETWORK_LOCATION = 1;
inline constexpr uint64_t ARCHIVE_ATTRIBUTE_ENCRYPTED_LOCATION = 2;
inline constexpr uint64_t ARCHIVE_ATTRIBUTE_NATIVE_EXECUTABLE = 4;
// Location and file are in the escaped form of EscapeNameBytes (the original's path was not
// valid UTF-8); without this bit they are the path's bytes themselves.
inline constexpr uint64_t ARCHIVE_ATTRIBUTE_ESCAPED_NAME = 8;

// The record of one archive; each field is named after its key in the "meta" entry and its
// column in the database.
struct ArchiveInfo {
    std::string location;  // directory of the quarantined file
    std::string file;      // its name
    uint64_t filesize = 0;
    std::string md5;  // upper-case hexadecimal digests of the data
    std::string sha1;
    std::string sha256;
    std::string threat;
    std::string initiator;
    std::string archive;  // archive id
    std::string policy;
    std::string entitlements;  // compact JSON text of an object, or empty
    uint64_t timestamp = 0;    // seconds since the epoch, UTC
    uint64_t retention = 0;    // seconds
    uint64_t cleanset = 0;     // seconds
    uint64_t attributes = 0;   // ARCHIVE_ATTRIBUTE_* bits
};

// The "meta" entry text (indented JSON, keys in alphabetical order, a line feed at the end).
// Throws when entitlements is not the text of a JSON object, and when a text field is not
// valid UTF-8: JSON could not carry it unchanged.
std::string SerializeArchiveMeta(const ArchiveInfo& info);

// Reads a "meta" entry text; `zip` is the archive it belongs to, for archives whose meta
// predates the "filesize" key (the size of the "data" entry is taken then).
ArchiveInfo DeserializeArchiveMeta(const std::string& text, PkZip::ZipReader& zip);

// Whether text is well-formed UTF-8 (what the metadata can carry unchanged).
bool IsValidUtf8(const std::string& text);

// A path or name as valid UTF-8 text that gives its bytes back: each byte that is not part
// of a well-formed UTF-8 sequence, and each '%', becomes '%' and two upper-case hexadecimal
// digits; everything else stays.
std::string EscapeNameBytes(const std::string& bytes);
// The bytes of an escaped text. Throws (ErrorBadPath) for a '%' without two hexadecimal digits.
std::string UnescapeNameBytes(const std::string& text);

// Sets location and file from the original's path, escaped (with ARCHIVE_ATTRIBUTE_ESCAPED_NAME
// set) when the path is not valid UTF-8, as they are (the bit cleared) otherwise.
void SetOriginalPath(ArchiveInfo& info, const std::string& path);
// The original's directory, name and path as bytes: the escape undone when the record's
// attributes say it was applied. Records without the bit (all archives written before it
// existed) are taken as they are. Throws (ErrorBadPath) for a damaged escape.
std::string OriginalLocation(const ArchiveInfo& info);
std::string OriginalFileName(const ArchiveInfo& info);
std::string OriginalPath(const ArchiveInfo& info);

// The record stored in the archive file at `path`; needs no password.
ArchiveInfo ReadArchiveInfo(const std::string& path);

}  // namespace Quarantine::Core
