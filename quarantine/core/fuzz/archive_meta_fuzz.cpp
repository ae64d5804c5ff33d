// Reads the input as an archive's "meta" text. A record that was read must serialize (or be
// refused with a Common::Error) and read back as the same record: the metadata carries the
// record unchanged or not at all.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/stream.h"
#include "pkzip/zip_read.h"
#include "pkzip/zip_write.h"
#include "quarantine/core/archive_meta.h"

namespace {

using Quarantine::Core::ArchiveInfo;

// Meta without "filesize" takes the size of the archive's "data" entry: an archive with one.
PkZip::ZipReader& Archive() {
    static const std::unique_ptr<PkZip::ZipReader> reader = [] {
        const int fd = memfd_create("archive-meta-fuzz", MFD_CLOEXEC);
        if (fd < 0) {
            perror("memfd_create");
            abort();
        }
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        auto zip = PkZip::CreateNewZipFile(path, PkZip::ZIP_COMPRESSION_DEFLATE, 4096, PkZip::ZIP_EXTENSION_NONE,
                                           nullptr, nullptr);
        auto data = zip->OpenForWrite(Quarantine::Core::ARCHIVE_ENTRY_DATA, {0, PkZip::ZIP_ENCRYPTION_NONE});
        data->Write("0123456789", 10);
        data->Flush();
        data.reset();
        zip->Finalize();
        return PkZip::OpenZipFile(path, 1024, PkZip::ZIP_EXTENSION_NONE, nullptr, nullptr);
    }();
    return *reader;
}

bool Same(const ArchiveInfo& a, const ArchiveInfo& b) {
    return a.location == b.location && a.file == b.file && a.filesize == b.filesize && a.md5 == b.md5 &&
           a.sha1 == b.sha1 && a.sha256 == b.sha256 && a.threat == b.threat && a.initiator == b.initiator &&
           a.archive == b.archive && a.policy == b.policy && a.entitlements == b.entitlements &&
           a.timestamp == b.timestamp && a.retention == b.retention && a.cleanset == b.cleanset &&
           a.attributes == b.attributes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ArchiveInfo info;
    std::string written;
    try {
        info = Quarantine::Core::DeserializeArchiveMeta(text, Archive());
        written = Quarantine::Core::SerializeArchiveMeta(info);
    } catch (const Common::Error&) {
        return 0;
    }
    try {
        if (!Same(Quarantine::Core::DeserializeArchiveMeta(written, Archive()), info)) {
            fprintf(stderr, "the record read back differs:\n%s\n", written.c_str());
            abort();
        }
    } catch (const Common::Error& error) {
        fprintf(stderr, "written meta does not read back: %s\n%s\n", error.ToCompactString().c_str(),
                written.c_str());
        abort();
    }
    return 0;
}
