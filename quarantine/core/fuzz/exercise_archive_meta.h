#pragma once

// What the fuzz target does with one input, shared with the test that replays the inputs
// that once found faults: read the bytes as an archive's "meta" text; a record that was read
// must serialize (or be refused with a Common::Error) and read back as the same record, so
// that the metadata carries a record unchanged or not at all.

#include <memory>
#include <string>

#include "common/error.h"
#include "common/stream.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "quarantine/core/archive_meta.h"

namespace ArchiveMetaFuzz {

// Writes an archive whose "data" entry holds 10 bytes at `path` and opens it: a record
// without "filesize" takes that size.
inline std::unique_ptr<PkZip::ZipReader> CreateArchive(const std::string& path) {
    auto zip = PkZip::CreateNewZipFile(path, PkZip::ZipOptions{4096, PkZip::ZIP_COMPRESSION_DEFLATE}, nullptr);
    auto data = zip->OpenForWrite(Quarantine::Core::ARCHIVE_ENTRY_DATA, {0, PkZip::ZIP_ENCRYPTION_NONE});
    data->Write("0123456789", 10);
    data->Flush();
    data.reset();
    zip->Finalize();
    return PkZip::OpenZipFile(path, PkZip::ZipOptions{1024, PkZip::ZIP_COMPRESSION_DEFLATE}, nullptr);
}

inline bool Same(const Quarantine::Core::ArchiveInfo& a, const Quarantine::Core::ArchiveInfo& b) {
    return a.location == b.location && a.file == b.file && a.filesize == b.filesize && a.md5 == b.md5 &&
           a.sha1 == b.sha1 && a.sha256 == b.sha256 && a.threat == b.threat && a.initiator == b.initiator &&
           a.archive == b.archive && a.policy == b.policy && a.entitlements == b.entitlements &&
           a.timestamp == b.timestamp && a.retention == b.retention && a.cleanset == b.cleanset &&
           a.attributes == b.attributes;
}

// Empty when the input was handled soundly, else what went wrong. `zip` is the archive of
// CreateArchive.
inline std::string ExerciseMeta(const std::string& text, PkZip::ZipReader& zip) {
    Quarantine::Core::ArchiveInfo info;
    std::string written;
    try {
        info = Quarantine::Core::DeserializeArchiveMeta(text, zip);
        written = Quarantine::Core::SerializeArchiveMeta(info);
    } catch (const Common::Error&) {
        return "";
    }
    try {
        if (!Same(Quarantine::Core::DeserializeArchiveMeta(written, zip), info)) {
            return "the record read back differs:\n" + written;
        }
    } catch (const Common::Error& error) {
        return "written meta does not read back: " + error.ToCompactString() + "\n" + written;
    }
    return "";
}

}  // namespace ArchiveMetaFuzz
