#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "exercise_archive.h"

namespace {

// The reader opens archives by path: the input goes into a memory file, reached through
// /proc/self/fd.
int InputFile() {
    static const int fd = [] {
        const int created = memfd_create("zip-fuzz-input", MFD_CLOEXEC);
        if (created < 0) {
            perror("memfd_create");
            abort();
        }
        return created;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = InputFile();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        perror("memfd write");
        abort();
    }
    PkZipFuzz::ExerciseArchive("/proc/self/fd/" + std::to_string(fd));
    return 0;
}
