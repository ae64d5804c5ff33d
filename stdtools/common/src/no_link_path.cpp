/*
 * Opens paths without following symbolic links, failing with ELOOP when a component is one.
 * OpenNoLinks leaves the whole lookup to a single openat2 call; where that is refused,
 * OpenNoLinksByWalk opens one component at a time, each relative to the directory before it.
 * RefuseLastLink makes both report a link in the last component alike. OpenParentNoLinks splits
 * off the last name and opens the directory that holds it.
 */
#include "common/no_link_path.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "common/unique_fd.h"

namespace Common {
namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b" and "/" gives nothing; "." and ".." stay
// as components.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        const size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > start) {
            parts.push_back(path.substr(start, stop - start));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return parts;
}

bool IsLink(int dirfd, const char* path) {
    struct stat info;
    return fstatat(dirfd, path, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// O_NOFOLLOW alone lets a link in the last component through in two ways: O_PATH opens the
// link itself, and O_DIRECTORY reports it as ENOTDIR. Both become ELOOP, as for any other link.
int RefuseLastLink(int dirfd, const char* path, int fd, int flags) {
    if (fd >= 0) {
        struct stat info;
        if ((flags & O_PATH) != 0 && fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
            close(fd);
            // Set after close, which may change errno itself.
            errno = ELOOP;
            return -1;
        }
        return fd;
    }
    if (errno == ENOTDIR && IsLink(dirfd, path)) {
        errno = ELOOP;
    }
    return -1;
}

}  // namespace

int OpenNoLinks(int dirfd, const std::string& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW);
    // openat2 refuses a mode without a file to create.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    do {
        fd = syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
        // No openat2 here (or a seccomp filter refuses it).
        return OpenNoLinksByWalk(dirfd, path, flags, mode);
    }
    return RefuseLastLink(dirfd, path.c_str(), static_cast<int>(fd), flags);
}

int OpenNoLinksByWalk(int dirfd, const std::string& path, int flags, mode_t mode) {
    const std::vector<std::string> parts = Components(path);
    const bool absolute = !path.empty() && path.front() == '/';
    // Nothing to walk: an empty path fails with ENOENT as open does, and a path of slashes alone
    // is the root.
    if (parts.empty()) {
        if (path.empty()) {
            errno = ENOENT;
            return -1;
        }
        return openat(absolute ? AT_FDCWD : dirfd, absolute ? "/" : ".", flags | O_NOFOLLOW, mode);
    }
    UniqueFd current;
    int base = absolute ? AT_FDCWD : dirfd;
    if (absolute) {
        current.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current.Valid()) {
            return -1;
        }
        base = current.Get();
    }
    // For "/a/b/c" this opens "a" and "b" and leaves "c" to the final open. O_NOFOLLOW covers only
    // the last component of a path, so each call gets a single name.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = openat(base, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (RefuseLastLink(base, parts[i].c_str(), next, O_PATH) < 0) {
            return -1;
        }
        // The previous directory is closed only once the next one has been opened relative to it.
        // base must follow at once, as it may still hold the closed number. The caller's dirfd
        // never enters current and so stays open.
        current.Reset(next);
        base = current.Get();
    }
    const char* last = parts.back().c_str();
    return RefuseLastLink(base, last, openat(base, last, flags | O_NOFOLLOW, mode), flags);
}

int OpenParentNoLinks(const std::string& path, std::string& name, int directoryFlags) {
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Paths such as "/a/", "." or "/a/.." end in no entry name of their own. name has already been
    // overwritten when this fails.
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    // "b" gives ".", "/b" gives "/" and "/a/b" gives "/a".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return OpenNoLinks(AT_FDCWD, directory, directoryFlags | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace Common
