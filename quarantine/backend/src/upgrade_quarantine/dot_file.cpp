#include "dot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "common/error.h"
#include "common/no_link_path.h"
#include "common/os_path.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

[[noreturn]] void ThrowBadPath(const Legacy::ArchiveMeta& meta) {
    throw SetStatusCode(StatusCode::ErrorBadPath,
                        COMMON_LOGIC_ERROR("Legacy archive meta names no usable original file: location '" +
                                           meta.originalLocation + "', file '" + meta.originalFileName + "'"));
}

bool IsPlainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Works on the text alone and does not touch the file system. "/home/a" passes, while "/home/",
// "/home//a" and "/home/../a" are refused.
bool IsNormalisedAbsoluteDirectory(const std::string& path) {
    if (path == "/") {
        return true;
    }
    if (path.empty() || path[0] != '/') {
        return false;
    }
    size_t start = 1;
    // The test is <= so that a trailing slash is seen: in "/home/" the second round starts at 6,
    // the path's size, and finds an empty component.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (!IsPlainComponent(path.substr(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

[[noreturn]] void ThrowNotPlaceholder(const std::string& path, const std::string& reason) {
    throw SetStatusCode(StatusCode::ErrorConflict,
                        COMMON_LOGIC_ERROR("Dot file '" + path + "' is not an upgrade placeholder (" + reason +
                                           "): it is left alone"));
}

// Why the file is not the placeholder (of `identity`, when given); none when it is.
std::optional<std::string> PlaceholderProblem(const struct stat& status, const DotFileIdentity* identity) {
    // Can only match a status from lstat; ZeroPlaceholder refuses links already when it opens the
    // file.
    if (S_ISLNK(status.st_mode)) {
        return std::string("a link");
    }
    if (!S_ISREG(status.st_mode)) {
        return std::string("not a regular file");
    }
    if (status.st_size > kPlaceholderMaxSize) {
        return "larger than " + std::to_string(kPlaceholderMaxSize) + " bytes";
    }
    // Both numbers are needed, since an inode number is unique only within its device.
    if (identity != nullptr && (status.st_dev != identity->device || status.st_ino != identity->inode)) {
        return std::string("replaced by another file");
    }
    return std::nullopt;
}

[[noreturn]] void ThrowPosix(const std::string& message, int errnum) {
    throw COMMON_LOGIC_ERROR(message).AddSubError(COMMON_POSIX_ERROR(errnum));
}

// The dot file's directory, opened without following a symbolic link in any component; its
// status is in `status`. A link on the way makes the path no placeholder's.
Common::UniqueFd OpenDirectoryAndStat(const std::string& path, std::string& name, struct stat& status) {
    Common::UniqueFd directory(Common::OpenParentNoLinks(path, name));
    int errnum = directory.Valid() ? 0 : errno;
    if (errnum == 0 && fstatat(directory.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        errnum = errno;
    }
    if (errnum == ELOOP) {
        ThrowNotPlaceholder(path, "its path leads through a symbolic link");
    }
    if (errnum != 0) {
        Common::Error error = COMMON_LOGIC_ERROR("Can't query dot file '" + path + "'");
        error.AddSubError(COMMON_POSIX_ERROR(errnum));
        throw SetStatusCode(errnum == ENOENT ? StatusCode::ErrorNotFound : StatusCode::ErrorInternal,
                            std::move(error));
    }
    return directory;
}

}  // namespace

std::string DotFilePath(const Legacy::ArchiveMeta& meta) {
    const std::string& name = meta.originalFileName;
    // "a.txt" becomes ".a.txt" and ".profile" stays as it is. An empty name becomes ".", which the
    // component check below refuses.
    const std::string dotName = !name.empty() && name[0] == '.' ? name : "." + name;
    if (!IsPlainComponent(dotName) || !IsNormalisedAbsoluteDirectory(meta.originalLocation)) {
        ThrowBadPath(meta);
    }
    return Common::OsPathJoin(meta.originalLocation, dotName);
}

DotFileIdentity CheckPlaceholder(const std::string& path, int64_t notAfter) {
    std::string name;
    struct stat status {};
    OpenDirectoryAndStat(path, name, status);
    if (std::optional<std::string> problem = PlaceholderProblem(status, nullptr)) {
        ThrowNotPlaceholder(path, *problem);
    }
    if (status.st_mtim.tv_sec > notAfter) {
        ThrowNotPlaceholder(path, "changed after the legacy archive was written");
    }
    return DotFileIdentity{status.st_dev, status.st_ino};
}

void ZeroPlaceholder(const std::string& path, const DotFileIdentity& identity) {
    // Never created, never through a link: only the file that was checked is written.
    const Common::UniqueFd fd(Common::OpenNoLinks(AT_FDCWD, path, O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno == ELOOP) {
            ThrowNotPlaceholder(path, "its path leads through a symbolic link");
        }
        ThrowPosix("Can't open dot file '" + path + "'", errno);
    }
    struct stat status {};
    if (fstat(fd.Get(), &status) != 0) {
        ThrowPosix("Can't query dot file '" + path + "'", errno);
    }
    if (std::optional<std::string> problem = PlaceholderProblem(status, &identity)) {
        ThrowNotPlaceholder(path, *problem);
    }
    const char zeros[kPlaceholderMaxSize] = {};
    if (pwrite(fd.Get(), zeros, sizeof zeros, 0) != static_cast<ssize_t>(sizeof zeros)) {
        ThrowPosix("Can't write dot file '" + path + "'", errno);
    }
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (futimens(fd.Get(), times) != 0) {
        ThrowPosix("Can't restore the times of dot file '" + path + "'", errno);
    }
}

VerifiedPlaceholder VerifyPlaceholder(const std::string& path, const DotFileIdentity& identity) {
    std::string name;
    struct stat status {};
    Common::UniqueFd directory = OpenDirectoryAndStat(path, name, status);
    if (std::optional<std::string> problem = PlaceholderProblem(status, &identity)) {
        ThrowNotPlaceholder(path, *problem);
    }
    return VerifiedPlaceholder(std::move(directory), std::move(name));
}

VerifiedPlaceholder::VerifiedPlaceholder(Common::UniqueFd directory, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)) {}

std::string VerifiedPlaceholder::DeletionPath() const {
    return "/proc/self/fd/" + std::to_string(directory_.Get()) + "/" + name_;
}

}  // namespace Quarantine
