/*
 * Finds and guards the small placeholder file that the older layout left where the sample used to
 * be. DotFilePath builds its path from the legacy record, and CheckPlaceholder accepts the file
 * and returns its device and inode. ZeroPlaceholder and VerifyPlaceholder take that identity and
 * refuse any other file, so the caller has to keep it between the steps. All three share
 * PlaceholderProblem for the rules on type and size.
 */
#include "dot_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/error.h"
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

struct stat StatOrThrow(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        // Saved first, because building the message may change errno.
        const int errnum = errno;
        Common::Error error = COMMON_LOGIC_ERROR("Can't query dot file '" + path + "'");
        error.AddSubError(COMMON_POSIX_ERROR(errnum));
        throw SetStatusCode(errnum == ENOENT ? StatusCode::ErrorNotFound : StatusCode::ErrorInternal,
                            std::move(error));
    }
    return status;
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
    const struct stat status = StatOrThrow(path);
    if (std::optional<std::string> problem = PlaceholderProblem(status, nullptr)) {
        ThrowNotPlaceholder(path, *problem);
    }
    // Compares whole seconds, so a file changed at 1000.9 still passes a limit of 1000.
    if (status.st_mtim.tv_sec > notAfter) {
        ThrowNotPlaceholder(path, "changed after the legacy archive was written");
    }
    return DotFileIdentity{status.st_dev, status.st_ino};
}

void ZeroPlaceholder(const std::string& path, const DotFileIdentity& identity) {
    // Never created, never through a link: only the file that was checked is written.
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // A link put at the path since the check fails here with ELOOP, and a FIFO without a reader
    // fails with ENXIO instead of blocking.
    if (fd < 0) {
        const int errnum = errno;
        throw COMMON_LOGIC_ERROR("Can't open dot file '" + path + "'").AddSubError(COMMON_POSIX_ERROR(errnum));
    }
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    // Queries the open descriptor, not the path, so the file that is checked is the one written
    // even if the path changes meanwhile.
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const int errnum = errno;
        throw COMMON_LOGIC_ERROR("Can't query dot file '" + path + "'").AddSubError(COMMON_POSIX_ERROR(errnum));
    }
    if (std::optional<std::string> problem = PlaceholderProblem(status, &identity)) {
        ThrowNotPlaceholder(path, *problem);
    }
    // A shorter file grows to 16 bytes, which is still within the limit, so later checks accept
    // it.
    const char zeros[kPlaceholderMaxSize] = {};
    if (pwrite(fd, zeros, sizeof zeros, 0) != static_cast<ssize_t>(sizeof zeros)) {
        const int errnum = errno;
        throw COMMON_LOGIC_ERROR("Can't write dot file '" + path + "'").AddSubError(COMMON_POSIX_ERROR(errnum));
    }
    // These are the times from before the write. Left at the current time, the file would fail the
    // notAfter test of CheckPlaceholder in a repeated conversion.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (futimens(fd, times) != 0) {
        const int errnum = errno;
        throw COMMON_LOGIC_ERROR("Can't restore the times of dot file '" + path + "'")
            .AddSubError(COMMON_POSIX_ERROR(errnum));
    }
}

// Does not compare the modification time; type, size and identity decide.
void VerifyPlaceholder(const std::string& path, const DotFileIdentity& identity) {
    const struct stat status = StatOrThrow(path);
    if (std::optional<std::string> problem = PlaceholderProblem(status, &identity)) {
        ThrowNotPlaceholder(path, *problem);
    }
}

}  // namespace Quarantine
