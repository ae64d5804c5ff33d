/*
 * Walks a directory tree depth first, hands the path of each regular file to a callback and counts
 * what it passes over by reason. The walk keeps a stack of open directories, one Level for each
 * depth, and looks entries up relative to the open directory rather than by full path. Directories
 * are told apart by device and inode, both to leave out the excluded ones and to make sure that
 * the one opened is the one examined. DescribeSkips turns the counts into text.
 */
#include "cli/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/no_link_path.h"

namespace QuarantineCtl {
namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirCloser>;

// The directory on `fd` (taken over) for reading; null (fd closed) when it can't be.
Directory OpenedDirectory(int fd) {
    // On success the stream owns `fd`, and closedir closes both; on failure `fd` is still open and
    // has to be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
    }
    return Directory(dir);
}

// `path` has no slash at its end, as the walk adds one before each name.
struct Level {
    Directory dir;
    std::string path;
};

// Compares device and inode, so a directory is recognised by whatever path the walk reaches it.
bool Excluded(const WalkOptions& options, const struct stat& status) {
    return std::find(options.excluded.begin(), options.excluded.end(), std::make_pair(status.st_dev, status.st_ino)) !=
           options.excluded.end();
}

std::string Counted(size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Throws std::runtime_error when the root itself can't be opened, examined or read; trouble with a
// directory below it is counted in `skips` and the walk goes on. Files come in the order readdir
// gives, unsorted.
void WalkRegularFiles(const std::string& root, const WalkOptions& options,
                      const std::function<void(const std::string&)>& onFile, WalkSkips& skips) {
    const int rootFd = Common::OpenNoLinks(AT_FDCWD, root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) {
        throw std::runtime_error("can't open the directory '" + root + "': " + std::strerror(errno));
    }
    struct stat rootStatus {};
    if (::fstat(rootFd, &rootStatus) != 0) {
        // Saved because close may change errno before the message is made.
        const int error = errno;
        ::close(rootFd);
        throw std::runtime_error("can't look at the directory '" + root + "': " + std::strerror(error));
    }
    if (Excluded(options, rootStatus)) {
        ::close(rootFd);
        ++skips.stateDirectory;
        return;
    }
    std::vector<Level> levels;
    // For "/" the path is empty, so that an entry becomes "/etc" and not "//etc".
    levels.push_back(Level{OpenedDirectory(rootFd), root == "/" ? "" : root});
    if (!levels.back().dir) {
        throw std::runtime_error("can't read the directory '" + root + "': " + std::strerror(errno));
    }
    while (!levels.empty()) {
        Level& level = levels.back();
        // readdir returns null both at the end and on an error, and errno alone tells which, so
        // whatever an earlier call left in it must go.
        errno = 0;
        const dirent* entry = ::readdir(level.dir.get());
        if (!entry) {
            if (errno != 0) {
                ++skips.unreadable;
            }
            // Closes the directory and leaves `level` dangling, hence the `continue`.
            levels.pop_back();
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const int dirFd = ::dirfd(level.dir.get());
        const std::string path = level.path + "/" + name;
        struct stat status {};
        if (::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone meanwhile.
            continue;
        }
        // The order decides what an entry counts as. The device is compared before the type, so a
        // mount point counts once as an entry on another file system and isn't entered.
        if (S_ISLNK(status.st_mode)) {
            ++skips.links;
        } else if (status.st_dev != rootStatus.st_dev && !options.crossFileSystems) {
            ++skips.otherDevice;
        } else if (S_ISREG(status.st_mode)) {
            onFile(path);
        } else if (!S_ISDIR(status.st_mode)) {
            ++skips.special;
        } else if (Excluded(options, status)) {
            ++skips.stateDirectory;
        } else {
            const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat opened {};
            // The name may have come to mean another directory since fstatat. The device and
            // exclusion tests were made on `status`, so they hold for the opened directory only if
            // it has the same device and inode.
            if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev ||
                            opened.st_ino != status.st_ino)) {
                ::close(fd);
                ++skips.unreadable;
                continue;
            }
            Directory dir = fd >= 0 ? OpenedDirectory(fd) : nullptr;
            if (!dir) {
                ++skips.unreadable;
                continue;
            }
            // `level` is not used after this: the vector may move it.
            levels.push_back(Level{std::move(dir), path});
        }
    }
}

// Gives an empty text when nothing was skipped. Two links and one unreadable directory give "2
// symbolic links, 1 unreadable directory".
std::string DescribeSkips(const WalkSkips& skips) {
    std::vector<std::string> parts;
    if (skips.links) {
        parts.push_back(Counted(skips.links, "symbolic link", "symbolic links"));
    }
    if (skips.special) {
        parts.push_back(Counted(skips.special, "FIFO, socket or device", "FIFOs, sockets or devices"));
    }
    if (skips.otherDevice) {
        parts.push_back(Counted(skips.otherDevice, "entry on another file system", "entries on other file systems"));
    }
    if (skips.stateDirectory) {
        parts.push_back(Counted(skips.stateDirectory, "quarantine state directory", "quarantine state directories"));
    }
    if (skips.unreadable) {
        parts.push_back(Counted(skips.unreadable, "unreadable directory", "unreadable directories"));
    }
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text;
}

}  // namespace QuarantineCtl
