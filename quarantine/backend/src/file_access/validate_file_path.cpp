#include "file_access/validate_file_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "abi/dmcore.h"
#include "common/error.h"
#include "common/no_link_path.h"
#include "common/os_path.h"
#include "common/unique_fd.h"
#include "file_access/validate_file_path_status.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

TaskResult Failure(StatusCode status, Common::Error error) {
    return {status, SetStatusCode(status, std::move(error))};
}

TaskResult ReadOnlyLocation(const std::string& directory, int errnum) {
    Common::Error error = COMMON_LOGIC_ERROR("Location is read only: '" + directory + "'");
    error.AddStringField(ERROR_TAG_LOCATION, directory);
    error.AddSubError(COMMON_POSIX_ERROR(errnum));
    return Failure(StatusCode::ErrorLocationReadOnly, std::move(error));
}

}  // namespace

TaskResult FileStatusVerdict(const std::string& path, int errnum, const struct stat* status) {
    if (status == nullptr) {
        // A loop of links counts as not found; causes not listed here, such as EACCES, end as
        // ErrorInternal below.
        if (errnum == ENOENT || errnum == ELOOP) {
            return Failure(StatusCode::ErrorNotFound, COMMON_LOGIC_ERROR("Path not found: '" + path + "'"));
        }
        if (errnum == ENAMETOOLONG) {
            return Failure(StatusCode::ErrorBadPath, COMMON_LOGIC_ERROR("Path is too long: '" + path + "'")
                                                         .AddSubError(COMMON_POSIX_ERROR(errnum)));
        }
        return Failure(
            StatusCode::ErrorInternal,
            COMMON_LOGIC_ERROR("Got error for path: '" + path + "'").AddSubError(COMMON_POSIX_ERROR(errnum)));
    }
    // With a status from lstat, a link fails here as a directory does, even when it points to a
    // regular file.
    if (!S_ISREG(status->st_mode)) {
        return Failure(StatusCode::ErrorNotAFile, COMMON_LOGIC_ERROR("Path is not a file: '" + path + "'"));
    }
    return {StatusCode::Success, Common::Error()};
}

TaskResult LinkedPathVerdict(const std::string& path) {
    return Failure(StatusCode::ErrorBadPath,
                   COMMON_LOGIC_ERROR("Path leads through a symbolic link: '" + path + "'"));
}

FileSystemIdentity IdentityOf(const struct stat& status) {
    return FileSystemIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

TaskResult ValidateFilePath(const std::string& path, uint64_t& attributes,
                            std::shared_ptr<ImpersonationAPI::UserIdentity>& user,
                            ImpersonationAPI::ImpersonationProvider&, const ValidationLogger&,
                            RequestFileIdentity* identity) {
    attributes = 0;
    user.reset();
    if (!Common::IsFullPath(path)) {
        return Failure(StatusCode::ErrorBadPath, COMMON_LOGIC_ERROR("Not a full path: '" + path + "'"));
    }
    std::string name;
    const Common::UniqueFd directory(Common::OpenParentNoLinks(path, name));
    if (!directory.Valid()) {
        const int errnum = errno;
        if (errnum == ELOOP) {
            return LinkedPathVerdict(path);
        }
        // No last component ("/", a trailing "." or ".."): a directory.
        const struct stat notAFile {};
        return errnum == EINVAL ? FileStatusVerdict(path, 0, &notAFile) : FileStatusVerdict(path, errnum, nullptr);
    }
    struct stat directoryStatus {};
    struct stat status {};
    if (fstat(directory.Get(), &directoryStatus) != 0 ||
        fstatat(directory.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return FileStatusVerdict(path, errno, nullptr);
    }
    const TaskResult verdict = FileStatusVerdict(path, 0, &status);
    if (verdict.status == StatusCode::Success && identity != nullptr) {
        *identity = RequestFileIdentity{IdentityOf(directoryStatus), IdentityOf(status)};
    }
    return verdict;
}

TaskResult ValidateDirectoryIsWritable(const std::string& directory, const std::string& probeName,
                                       const std::string&) {
    // O_PATH opens the directory without asking for read permission on it. Creation and removal
    // then both go through this descriptor, so they reach the same directory even if its path is
    // renamed meanwhile.
    const int directoryFd = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0) {
        return ReadOnlyLocation(directory, errno);
    }
    // Exclusive and not through a link: whatever already bears the name stays as it is.
    const int probe =
        openat(directoryFd, probeName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (probe < 0) {
        // Saved first, as close may overwrite errno.
        const int errnum = errno;
        close(directoryFd);
        return ReadOnlyLocation(directory, errnum);
    }
    unlinkat(directoryFd, probeName.c_str(), 0);
    close(probe);
    close(directoryFd);
    return {StatusCode::Success, Common::Error()};
}

TaskResult ValidateFileIdentifier(const Common::SizedBuffer& fileid) {
    if (fileid.empty() || fileid.size() == DMCORE_FILE_ID_SIZE) {
        return {StatusCode::Success, Common::Error()};
    }
    return Failure(StatusCode::ErrorBadPath,
                   COMMON_LOGIC_ERROR("Can't accept request: the file id holds " + std::to_string(fileid.size()) +
                                      " bytes; it must be empty or the driver's file id of " +
                                      std::to_string(DMCORE_FILE_ID_SIZE) + " bytes"));
}

bool IsPathEncrypted(const std::string&) { return false; }

}  // namespace Quarantine
