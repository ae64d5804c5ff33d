/*
 * Opens archives directly as zip files, without the add-on. ReadArchiveMeta needs no password and
 * parses one entry, while CheckArchiveFile takes the password and reads every entry to its end, so
 * that damage shows up as a read error. Both use ReadEntry, whose limit decides whether the bytes
 * are kept or dropped.
 */
#include "cli/archive_file.h"

#include <memory>
#include <sstream>
#include <vector>

#include "common/error.h"
#include "common/stream.h"
#include "pkzip/aes_encryption.h"
#include "pkzip/zip_read.h"

namespace QuarantineCtl {
namespace {

constexpr char META_ENTRY[] = "meta";
// More is not a record but a damaged or forged archive.
constexpr size_t MAX_META_SIZE = 1 << 20;

// The entry's bytes, up to `limit` (0: read to the end and keep nothing).
std::string ReadEntry(PkZip::ZipReader& zip, const std::string& name, size_t limit) {
    std::unique_ptr<Common::SizedStream> stream = zip.Open(name);
    std::string content;
    std::vector<char> buffer(64 * 1024);
    bool more = true;
    while (more) {
        size_t read = 0;
        // The last call may return false and still deliver bytes, so they are handled before the
        // loop ends.
        more = stream->ReadEx(buffer.data(), buffer.size(), read);
        if (limit != 0) {
            // Tested before appending, so the content never outgrows the limit: exactly 1048576
            // bytes of meta pass, one more throws.
            if (content.size() + read > limit) {
                throw COMMON_LOGIC_ERROR("entry '" + name + "' is too large");
            }
            content.append(buffer.data(), read);
        }
    }
    return content;
}

}  // namespace

Json::Value ReadArchiveMeta(const std::string& path) {
    const std::unique_ptr<PkZip::ZipReader> zip = PkZip::OpenZipFile(path, {}, nullptr);
    const std::string text = ReadEntry(*zip, META_ENTRY, MAX_META_SIZE);
    Json::Value meta;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream input(text);
    // Valid JSON that is an array or a plain value is refused too, so callers can look up members
    // by name.
    if (!Json::parseFromStream(builder, input, &meta, &errors) || !meta.isObject()) {
        throw COMMON_LOGIC_ERROR("the meta entry is not a JSON object");
    }
    return meta;
}

// An empty result means that every entry could be read; otherwise it is the reason. Exceptions
// other than Common::Error reach the caller.
std::string CheckArchiveFile(const std::string& path, const std::string& password) {
    try {
        const std::unique_ptr<PkZip::ZipReader> zip =
            PkZip::OpenZipFile(path, {}, PkZip::CreateZipDecryptor(password));
        std::vector<std::string> names;
        zip->EnumerateFiles([&names](const PkZip::ZipFileEntry& entry) {
            names.push_back(entry.name);
            return false;
        });
        // Without this a zip with no entries would pass, as the loop below would have nothing to
        // read.
        if (names.empty()) {
            return "no entries";
        }
        for (const std::string& name : names) {
            ReadEntry(*zip, name, 0);
        }
    } catch (const Common::Error& error) {
        return error.ToCompactString();
    }
    return std::string();
}

}  // namespace QuarantineCtl
