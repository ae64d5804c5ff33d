#include "legacy_archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "common/error.h"
#include "common/os_path.h"
#include "common/stream.h"
#include "common/uuid.h"
#include "pkzip/zip_read.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

constexpr size_t kChunkSize = 0x10000;

Common::Error OversizedRecord(const std::string& path, const std::string& archiveID) {
    return SetStatusCode(StatusCode::ErrorArchiveUnknown,
                         COMMON_LOGIC_ERROR("Legacy record '" + archiveID + ".dat' in '" + path +
                                            "' is larger than " + std::to_string(kMaxLegacyRecordSize) +
                                            " bytes"));
}

}  // namespace

// Only the extension is compared without regard to case: a UUID followed by ".ZIP" is accepted,
// and the stem is returned as spelled.
std::optional<std::string> LegacyArchiveIDOfName(const std::string& name) {
    std::string extension = Common::GetFileExtension(name);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string stem = Common::StripFileExtension(name);
    if (extension != "zip" || !Common::IsUuid(stem)) {
        return std::nullopt;
    }
    return stem;
}

std::string FindLegacyArchive(const std::string& legacyDirectory, const std::string& archiveID) {
    // The usual name first, so that a large legacy directory is not listed once per archive.
    const std::string usual = Common::OsPathJoin(legacyDirectory, archiveID + ".zip");
    struct stat status {};
    if (lstat(usual.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        return usual;
    }
    std::optional<std::string> found;
    // Finds names the direct lookup misses, such as one ending in ".ZIP". A name that is no
    // archive yields nullopt, which never equals the ID.
    Common::ListDirectory(legacyDirectory, [&](_minicmn_FsItemType type, const std::string& name,
                                               const std::string& path) {
        if (type == MINICMN_FS_ITEM_FILE && LegacyArchiveIDOfName(name) == archiveID) {
            found = path;
            return true;
        }
        return false;
    });
    if (!found) {
        throw SetStatusCode(StatusCode::ErrorNotFound,
                            COMMON_LOGIC_ERROR("Legacy archive '" + archiveID + "' not found in '" +
                                               legacyDirectory + "'"));
    }
    return *found;
}

Common::SizedBuffer ReadLegacyQuarantineMeta(const std::string& path, const std::string& archiveID) {
    std::unique_ptr<PkZip::ZipReader> zip =
        PkZip::OpenZipFile(path, PkZip::ZipOptions{kChunkSize, PkZip::ZIP_COMPRESSION_DEFLATE}, nullptr);
    std::unique_ptr<Common::SizedStream> entry = zip->Open(archiveID + ".dat");
    // The declared size is only a hint from the archive: the reading is capped as well.
    if (entry->GetSize() > static_cast<int64_t>(kMaxLegacyRecordSize)) {
        throw OversizedRecord(path, archiveID);
    }
    Common::SizedBuffer buffer;
    bool more = true;
    while (more) {
        const uint64_t used = buffer.size();
        buffer.resize(used + kChunkSize);
        size_t read = 0;
        more = entry->ReadEx(buffer.get() + used, kChunkSize, read);
        buffer.resize(used + read);
        if (buffer.size() > kMaxLegacyRecordSize) {
            throw OversizedRecord(path, archiveID);
        }
    }
    return buffer;
}

}  // namespace Quarantine
