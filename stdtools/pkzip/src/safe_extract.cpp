/*
 * Puts archive entries on disk below one root directory, whose descriptor stays open for the life
 * of the extractor. Entry names are first split and checked, then walked one component at a time
 * with descriptor-relative calls that refuse symbolic links, so neither ".." nor a planted link
 * leads out of the root. File data goes to a temporary file beside its target and is renamed over
 * it at the end; a separate check compares an existing file's size and CRC-32 so that a caller can
 * skip the write.
 */
#include "safe_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <zlib.h>

#include "common/error.h"
#include "common/unique_fd.h"
#include "common/stream.h"
#include "common/string_utils.h"

namespace PkZip {

namespace {

[[noreturn]] void ThrowPosix(int errnum, const std::string& what) {
    Common::Error error = COMMON_LOGIC_ERROR(what);
    error.AddSubError(COMMON_POSIX_ERROR(errnum));
    throw error;
}

using Descriptor = Common::UniqueFd;

// The result of futimens is not checked: a failure leaves the current times and does not stop the
// extraction.
void SetTimes(int fd, time_t mtime) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    futimens(fd, times);
}

// Needs a non-empty path, which the constructor checks first. "out/x" makes "./out", then
// "./out/x"; components that already exist are accepted. Symbolic links are followed here, unlike
// below the root.
void CreateDirectoryChain(const std::string& directory) {
    std::string path = directory.front() == '/' ? "" : ".";
    for (const std::string& component : Common::Split(directory, "/")) {
        path += "/" + component;
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            ThrowPosix(errno, Common::FormatString("can't create directory: '%s'", path.c_str()));
        }
    }
}

}  // namespace

SafeExtractor::SafeExtractor(const std::string& directory) {
    if (directory.empty()) {
        throw COMMON_LOGIC_ERROR("empty target directory");
    }
    CreateDirectoryChain(directory);
    root_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) {
        ThrowPosix(errno, Common::FormatString("can't open directory: '%s'", directory.c_str()));
    }
}

SafeExtractor::~SafeExtractor() {
    if (root_ >= 0) {
        close(root_);
    }
}

// "a/./b" gives {"a", "b"}. A ".." anywhere empties the list, so "a/../b" is refused even though
// it would stay inside the root; "." leaves nothing and is refused too.
std::vector<std::string> SafeExtractor::SplitName(const std::string& name) {
    std::vector<std::string> components;
    for (std::string& component : Common::Split(name, "/")) {
        if (component == "..") {
            components.clear();
            break;
        }
        if (component != ".") {
            components.push_back(std::move(component));
        }
    }
    if (name.front() == '/' || components.empty()) {
        throw COMMON_LOGIC_ERROR(Common::FormatString("unsafe zip entry name: '%s'", name.c_str()));
    }
    return components;
}

// Returns a descriptor that the caller must close. With a count of 0 it is a duplicate of root_,
// so closing it leaves the root open.
int SafeExtractor::OpenDirectories(const std::vector<std::string>& components, size_t count, bool create) {
    Descriptor current(dup(root_));
    if (current.Get() < 0) {
        ThrowPosix(errno, "can't open target directory");
    }
    for (size_t i = 0; i < count; ++i) {
        const char* component = components[i].c_str();
        if (create && mkdirat(current.Get(), component, 0755) != 0 && errno != EEXIST) {
            ThrowPosix(errno, Common::FormatString("can't create directory: '%s'", component));
        }
        // EEXIST from mkdirat may also mean a file or a link of that name; O_DIRECTORY and
        // O_NOFOLLOW make the open fail on those.
        const int next = openat(current.Get(), component, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            ThrowPosix(errno, Common::FormatString("can't open directory: '%s'", component));
        }
        current.Reset(next);
    }
    return current.Release();
}

void SafeExtractor::MakeDirectory(const std::string& name, time_t mtime) {
    const std::vector<std::string> components = SplitName(name);
    const Descriptor directory(OpenDirectories(components, components.size(), true));
    SetTimes(directory.Get(), mtime);
}

bool SafeExtractor::IsUnchanged(const std::string& name, uint64_t size, uint32_t crc) {
    const std::vector<std::string> components = SplitName(name);
    int parent_fd;
    try {
        parent_fd = OpenDirectories(components, components.size() - 1, false);
    } catch (const Common::Error&) {
        // A missing or unusable parent directory only means that the file has to be written; a
        // refused name still throws, from SplitName above.
        return false;
    }
    const Descriptor parent(parent_fd);
    const Descriptor file(openat(parent.Get(), components.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (file.Get() < 0 || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) != size) {
        return false;
    }
    std::vector<uint8_t> buffer(65536);
    uLong actual = crc32_z(0, nullptr, 0);
    ssize_t n;
    while ((n = read(file.Get(), buffer.data(), buffer.size())) > 0) {
        actual = crc32_z(actual, buffer.data(), static_cast<size_t>(n));
    }
    // A read error leaves n negative and counts as changed.
    return n == 0 && actual == crc;
}

void SafeExtractor::WriteFile(const std::string& name, Common::ReadStream& data, time_t mtime,
                              size_t buffer_size) {
    const std::vector<std::string> components = SplitName(name);
    const Descriptor parent(OpenDirectories(components, components.size() - 1, true));
    // A fresh name that cannot exist: O_EXCL fails rather than reuse anything.
    std::string temporary;
    Descriptor file(-1);
    for (int attempt = 0; file.Get() < 0; ++attempt) {
        temporary = Common::FormatString(".extract-%d-%d.tmp", static_cast<int>(getpid()), attempt);
        const int fd = openat(parent.Get(), temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Only a taken name is retried: process 42 tries ".extract-42-0.tmp", then
        // ".extract-42-1.tmp", and gives up when attempt 1001 collides as well.
        if (fd < 0 && (errno != EEXIST || attempt > 1000)) {
            ThrowPosix(errno,
                       Common::FormatString("cannot open/create file for writting: '%s'", name.c_str()));
        }
        file.Reset(fd);
    }
    try {
        std::vector<uint8_t> buffer(buffer_size > 0 ? buffer_size : 65536);
        bool more = true;
        while (more) {
            size_t got = 0;
            // The final read can return false and still deliver bytes, so they are written before
            // the loop ends.
            more = data.ReadEx(buffer.data(), buffer.size(), got);
            for (size_t written = 0; written < got;) {
                const ssize_t n = write(file.Get(), buffer.data() + written, got - written);
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    ThrowPosix(errno, Common::FormatString("cannot write file: '%s'", name.c_str()));
                }
                written += static_cast<size_t>(n);
            }
        }
        // Set after the last write, which would otherwise update the modification time again.
        SetTimes(file.Get(), mtime);
        // Release comes first so that the destructor does not close the descriptor again, and a
        // write error reported only at close still fails the entry.
        if (close(file.Release()) != 0) {
            ThrowPosix(errno, Common::FormatString("cannot write file: '%s'", name.c_str()));
        }
        // Both names lie in the same directory, so the rename replaces the target in one step; a
        // symbolic link there is itself replaced, not followed.
        if (renameat(parent.Get(), temporary.c_str(), parent.Get(), components.back().c_str()) != 0) {
            ThrowPosix(errno,
                       Common::FormatString("cannot rename: '%s' to '%s'", temporary.c_str(), name.c_str()));
        }
    } catch (...) {
        // Also reached when the reader throws, as on a bad checksum: the partial data goes and an
        // existing target keeps its old content.
        unlinkat(parent.Get(), temporary.c_str(), 0);
        throw;
    }
}

}  // namespace PkZip
