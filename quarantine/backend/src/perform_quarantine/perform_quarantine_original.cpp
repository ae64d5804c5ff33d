#include "perform_quarantine/perform_quarantine_original.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.h"
#include "common/os_path.h"
#include "quarantine/status/error_codes.h"
#include "file_access/validate_file_path_status.h"

namespace Quarantine {
namespace {

bool SameFile(const struct stat& left, const struct stat& right) {
    return S_ISREG(right.st_mode) && left.st_dev == right.st_dev && left.st_ino == right.st_ino &&
           left.st_size == right.st_size && left.st_mtim.tv_sec == right.st_mtim.tv_sec &&
           left.st_mtim.tv_nsec == right.st_mtim.tv_nsec;
}

void ThrowUnlessSuccess(const TaskResult& verdict) {
    if (verdict.status != StatusCode::Success) {
        throw verdict.error;
    }
}

}  // namespace

OriginalFile::OriginalFile(const std::string& path) : path_(path), name_(Common::GetBaseName(path)) {
    // The directories of the path as they are now; from here on the held directory counts.
    directory_ = open(Common::GetDirectoryName(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory_ < 0) {
        ThrowUnlessSuccess(FileStatusVerdict(path_, errno, nullptr));
    }
    if (fstatat(directory_, name_.c_str(), &recorded_, AT_SYMLINK_NOFOLLOW) != 0) {
        const int errnum = errno;
        close(directory_);
        ThrowUnlessSuccess(FileStatusVerdict(path_, errnum, nullptr));
    }
    const TaskResult verdict = FileStatusVerdict(path_, 0, &recorded_);
    if (verdict.status != StatusCode::Success) {
        close(directory_);
        throw verdict.error;
    }
}

OriginalFile::~OriginalFile() { close(directory_); }

void OriginalFile::VerifyArchived(uint64_t archivedSize) const {
    struct stat held {};
    struct stat reached {};
    if (fstat(directory_, &held) != 0) {
        ThrowChanged(errno);
    }
    // What the backup opened by path must have been in the held directory.
    if (stat(Common::GetDirectoryName(path_).c_str(), &reached) != 0) {
        ThrowChanged(errno);
    }
    if (held.st_dev != reached.st_dev || held.st_ino != reached.st_ino ||
        archivedSize != static_cast<uint64_t>(recorded_.st_size)) {
        ThrowChanged(0);
    }
    VerifyUnchanged();
}

void OriginalFile::VerifyUnchanged() const {
    struct stat current {};
    if (fstatat(directory_, name_.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0) {
        ThrowChanged(errno);
    }
    if (!SameFile(recorded_, current)) {
        ThrowChanged(0);
    }
}

std::string OriginalFile::AnchoredPath() const {
    return "/proc/self/fd/" + std::to_string(directory_) + "/" + name_;
}

void OriginalFile::ThrowChanged(int errnum) const {
    Common::Error error =
        COMMON_LOGIC_ERROR("Original sample '" + path_ + "' has changed since it was archived");
    if (errnum != 0) {
        error.AddSubError(COMMON_POSIX_ERROR(errnum));
    }
    throw SetStatusCode(StatusCode::ErrorConflict, std::move(error));
}

}  // namespace Quarantine
