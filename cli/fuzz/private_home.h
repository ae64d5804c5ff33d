#pragma once

// A state directory of the fuzz targets' own, made once per process, and a note of the tool
// written into it afresh for each input.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace CliFuzz {

inline const std::string& PrivateHome() {
    static const std::string home = [] {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/quarantinectl-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            perror("mkdtemp");
            abort();
        }
        return pattern;
    }();
    return home;
}

inline void WriteNote(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = PrivateHome() + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::close(fd) != 0) {
        perror(path.c_str());
        abort();
    }
}

[[noreturn]] inline void Fail(const std::string& what) {
    fprintf(stderr, "%s\n", what.c_str());
    abort();
}

}  // namespace CliFuzz
