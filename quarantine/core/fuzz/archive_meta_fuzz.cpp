/*
 * Feeds the fuzzer's bytes to ExerciseMeta() as metadata text and aborts with the fault it
 * returns, so that the fuzzer registers a crash.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "exercise_archive_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The archive lives in a memory file, reached through /proc/self/fd.
    static const std::unique_ptr<PkZip::ZipReader> archive = [] {
        // Built once and shared by later inputs. The descriptor is left open because the path
        // leads through it.
        const int fd = memfd_create("archive-meta-fuzz", MFD_CLOEXEC);
        if (fd < 0) {
            perror("memfd_create");
            abort();
        }
        return ArchiveMetaFuzz::CreateArchive("/proc/self/fd/" + std::to_string(fd));
    }();
    const std::string fault =
        ArchiveMetaFuzz::ExerciseMeta(std::string(reinterpret_cast<const char*>(data), size), *archive);
    if (!fault.empty()) {
        fprintf(stderr, "%s\n", fault.c_str());
        abort();
    }
    return 0;
}
