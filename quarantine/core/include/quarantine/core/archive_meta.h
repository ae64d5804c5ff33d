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

// The record stored in the archive file at `path`; needs no password.
ArchiveInfo ReadArchiveInfo(const std::string& path);

}  // namespace Quarantine::Core
