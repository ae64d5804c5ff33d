/*
 * Opens a named file in a directory for reading and judges by type, owner and write permission
 * whether it may be used. The directory is held open throughout, so the look at the entry and the
 * later open resolve the name in the same directory even if its path is renamed meanwhile. Failed
 * system calls throw, except that a link met at the open is refused; a refused file comes back
 * with a reason and no descriptor.
 */
#include "file_access/dropped_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_path.h"

namespace Quarantine {
namespace {

// Whoever else could write the directory or the file could make this process act for them.
std::string UntrustedReason(const struct stat& status, const std::string& what) {
    const uid_t self = ::geteuid();
    if (status.st_uid != self && status.st_uid != 0) {
        return what + " belongs to user " + std::to_string(status.st_uid);
    }
    // Mode 0644 passes; 0664 has the group write bit and is refused.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return what + " is writable by group or others";
    }
    return std::string();
}

std::string TypeRefusal(const struct stat& status, const std::string& what) {
    return what + (S_ISLNK(status.st_mode) ? " is a symbolic link" : " is not a regular file");
}

}  // namespace

Common::Error DroppedFileError(const std::string& message, int errnum) {
    return COMMON_LOGIC_ERROR(message).AddSubError(COMMON_POSIX_ERROR(errnum));
}

// A dangling link counts as existing, since lstat does not follow it; any lstat failure, not just
// a missing entry, gives false.
bool DirectoryEntryExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

DroppedFile OpenDroppedFile(const std::string& directory, const char* name, const std::string& what) {
    DroppedFile dropped;
    const Common::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (!dir.Valid() || ::fstat(dir.Get(), &status) != 0) {
        throw DroppedFileError("Can't open directory: '" + directory + "'", errno);
    }
    const std::string directoryRefusal = UntrustedReason(status, "directory '" + directory + "'");
    const std::string path = Common::OsPathJoin(directory, name);
    const std::string file = what + " '" + path + "'";
    // The type first, so that nothing but a regular file is ever opened (a device could act on
    // being opened).
    if (::fstatat(dir.Get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        throw DroppedFileError("Can't open file: '" + path + "'", errno);
    }
    dropped.regular = S_ISREG(status.st_mode);
    if (!dropped.regular) {
        dropped.refusal = TypeRefusal(status, file);
        return dropped;
    }
    // Reported only now, so a missing file still throws and a wrong type is named first, even in a
    // refused directory.
    if (!directoryRefusal.empty()) {
        dropped.refusal = directoryRefusal;
        return dropped;
    }
    // O_NONBLOCK keeps a FIFO swapped in since the check from blocking the open; O_NOFOLLOW turns
    // a swapped-in link into ELOOP.
    Common::UniqueFd opened(::openat(dir.Get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!opened.Valid() || ::fstat(opened.Get(), &status) != 0) {
        if (errno == ELOOP) {
            dropped.regular = false;
            dropped.refusal = file + " is a symbolic link";
            return dropped;
        }
        throw DroppedFileError("Can't open file: '" + path + "'", errno);
    }
    // Replaced since it was looked at.
    dropped.regular = S_ISREG(status.st_mode);
    dropped.refusal = dropped.regular ? UntrustedReason(status, file) : TypeRefusal(status, file);
    if (dropped.refusal.empty()) {
        dropped.fd = std::move(opened);
    }
    return dropped;
}

}  // namespace Quarantine
