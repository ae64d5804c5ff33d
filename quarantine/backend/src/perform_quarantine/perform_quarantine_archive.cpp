/*
 * File system steps for storing an archive: making its directory, creating its file exclusively
 * and flushing a directory to disk. Failures are thrown as a Common::Error that carries the errno
 * as a sub-error.
 */
#include "perform_quarantine/perform_quarantine_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/error.h"
#include "common/os_path.h"

namespace Quarantine {
namespace {

constexpr mode_t ARCHIVE_DIRECTORY_MODE = 0700;
constexpr mode_t ARCHIVE_FILE_MODE = 0600;

[[noreturn]] void ThrowPosix(const std::string& message, int errnum) {
    throw COMMON_LOGIC_ERROR(message).AddSubError(COMMON_POSIX_ERROR(errnum));
}

void SyncPath(const std::string& path, int flags, const std::string& what) {
    const int fd = open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        ThrowPosix("Can't open " + what + " '" + path + "' to flush it", errno);
    }
    if (fsync(fd) != 0) {
        // Saved first, because close may overwrite errno.
        const int errnum = errno;
        close(fd);
        ThrowPosix("Can't flush " + what + " '" + path + "' to disk", errnum);
    }
    close(fd);
}

}  // namespace

void EnsureArchiveDirectory(const std::string& directory) {
    std::vector<std::string> missing;
    // Climbs to the nearest existing directory. If only /a exists, /a/b/c collects /a/b/c and then
    // /a/b; the reverse loop below makes /a/b first, since mkdir needs the parent.
    for (std::string current = directory; !Common::DirectoryExist(current);
         current = Common::GetDirectoryName(current)) {
        missing.push_back(current);
        // A path that is its own parent, such as the root, would otherwise keep the climb going
        // forever.
        if (Common::GetDirectoryName(current) == current) {
            break;
        }
    }
    for (auto path = missing.rbegin(); path != missing.rend(); ++path) {
        if (mkdir(path->c_str(), ARCHIVE_DIRECTORY_MODE) == 0) {
            continue;
        }
        // Made meanwhile by someone else is fine; anything but a directory in the way is not.
        const int errnum = errno;
        if (errnum != EEXIST || !Common::DirectoryExist(*path)) {
            ThrowPosix("Can't create directory: '" + *path + "'", errnum);
        }
    }
}

void CreatePrivateFile(const std::string& path) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ARCHIVE_FILE_MODE);
    if (fd < 0) {
        ThrowPosix("Can't create file: '" + path + "'", errno);
    }
    close(fd);
}

void FlushDirectory(const std::string& path) { SyncPath(path, O_DIRECTORY, "directory"); }

}  // namespace Quarantine
