#include "perform_quarantine/perform_quarantine_original.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.h"
#include "common/no_link_path.h"
#include "common/os_path.h"
#include "common/unique_fd.h"
#include "common/string_utils.h"
#include "file_access/validate_file_path_status.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

// Leaves out the change time, so that it can compare the file across a rename, which may alter
// that time.
bool SameInodeSizeAndMtime(const struct stat& left, const struct stat& right) {
    return S_ISREG(right.st_mode) && left.st_dev == right.st_dev && left.st_ino == right.st_ino &&
           left.st_size == right.st_size && left.st_mtim.tv_sec == right.st_mtim.tv_sec &&
           left.st_mtim.tv_nsec == right.st_mtim.tv_nsec;
}

// A write restoring the modification time still changes the change time.
bool SameFile(const struct stat& left, const struct stat& right) {
    return SameInodeSizeAndMtime(left, right) && left.st_ctim.tv_sec == right.st_ctim.tv_sec &&
           left.st_ctim.tv_nsec == right.st_ctim.tv_nsec;
}

VirtFS::VfsFileIdentity VfsIdentityOf(const struct stat& st) {
    return VirtFS::VfsFileIdentity{static_cast<uint64_t>(st.st_dev),  static_cast<uint64_t>(st.st_ino),
                                   static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec,
                                   st.st_mtim.tv_nsec,                st.st_ctim.tv_sec,
                                   st.st_ctim.tv_nsec};
}

void ThrowUnlessSuccess(const TaskResult& verdict) {
    if (verdict.status != StatusCode::Success) {
        throw verdict.error;
    }
}

// Returns 0 or an errno value. Both ways refuse an existing target with EEXIST, so neither
// overwrites a file.
int RenameNoReplace(int directory, const std::string& from, const std::string& to) {
    if (renameat2(directory, from.c_str(), directory, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Only these two can mean that the flag or the call is unsupported; other errors, such as
    // EEXIST, are final.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without RENAME_NOREPLACE: a hard link fails the same way on an existing name.
    if (linkat(directory, from.c_str(), directory, to.c_str(), 0) != 0) {
        return errno;
    }
    // For a moment both names lead to the file. If the old one can't be removed, the new link is
    // taken away again; errno is saved first because that call may overwrite it.
    if (unlinkat(directory, from.c_str(), 0) != 0) {
        const int errnum = errno;
        unlinkat(directory, to.c_str(), 0);
        return errnum;
    }
    return 0;
}

}  // namespace

std::string AsideName(const std::string& archiveID) { return ".quarantine-" + archiveID + ".deleting"; }

OriginalFile::OriginalFile(const std::string& path, const std::string& archiveID,
                           const std::optional<RequestFileIdentity>& posted)
    : path_(path), name_(Common::GetBaseName(path)), asideName_(AsideName(archiveID)) {
    // From here on the held directory counts, whatever is renamed in place of its path.
    std::string name;
    Common::UniqueFd directory(Common::OpenParentNoLinks(path, name));
    if (!directory.Valid()) {
        if (errno == ELOOP) {
            ThrowNotPosted("its path leads through a symbolic link");
        }
        ThrowUnlessSuccess(FileStatusVerdict(path_, errno, nullptr));
    }
    struct stat directoryStatus {};
    if (fstat(directory.Get(), &directoryStatus) != 0) {
        ThrowUnlessSuccess(FileStatusVerdict(path_, errno, nullptr));
    }
    if (posted && IdentityOf(directoryStatus) != posted->directory) {
        ThrowNotPosted("its directory is not the one it was posted in");
    }
    Common::UniqueFd file(openat(directory.Get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file.Valid() || fstat(file.Get(), &recorded_) != 0) {
        ThrowUnlessSuccess(FileStatusVerdict(path_, errno, nullptr));
    }
    ThrowUnlessSuccess(FileStatusVerdict(path_, 0, &recorded_));
    if (posted && IdentityOf(recorded_) != posted->file) {
        ThrowNotPosted("it is not the file it was posted as");
    }
    directory_ = directory.Release();
    file_ = file.Release();
}

OriginalFile::~OriginalFile() {
    close(file_);
    close(directory_);
}

void OriginalFile::VerifyArchived(uint64_t archivedSize, const VirtFS::VfsFileIdentity& read) const {
    // The backup opened the file by its path, which may have led elsewhere meanwhile.
    if (read != VfsIdentityOf(recorded_) || archivedSize != static_cast<uint64_t>(recorded_.st_size)) {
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

std::string OriginalFile::SetAside() {
    // The rename goes by name, and another file may have taken that name just before, so the entry
    // is checked after the move, under its new name.
    Rename(name_, asideName_);
    struct stat moved {};
    const int errnum = fstatat(directory_, asideName_.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
    if (errnum != 0 || !SameInodeSizeAndMtime(recorded_, moved)) {
        // Not ours: it goes back where it came from.
        RenameNoReplace(directory_, asideName_, name_);
        ThrowChanged(errnum);
    }
    // The move changed the change time.
    recorded_.st_ctim = moved.st_ctim;
    // Resolved through the open descriptor, for example "/proc/self/fd/7/" plus the aside name, so
    // it works only in this process and while this object lives.
    return "/proc/self/fd/" + std::to_string(directory_) + "/" + asideName_;
}

void OriginalFile::PutBack() {
    struct stat aside {};
    // Compared before the rename, while the change time must still equal the recorded one. If it
    // doesn't, recorded_ is left as it is and a later VerifyUnchanged throws.
    const bool untouched = fstatat(directory_, asideName_.c_str(), &aside, AT_SYMLINK_NOFOLLOW) == 0 &&
                           SameFile(recorded_, aside);
    // Whatever happened to the file meanwhile, it gets its name back; only an untouched one
    // still counts as the archived file.
    Rename(asideName_, name_);
    struct stat back {};
    if (untouched && fstatat(directory_, name_.c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInodeSizeAndMtime(recorded_, back)) {
        recorded_.st_ctim = back.st_ctim;
    }
}

std::string OriginalFile::AsidePath() const {
    // The held directory's path now, which is what the kernel shows for files in it.
    std::string directory(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(directory_);
    const ssize_t length = readlink(link.c_str(), directory.data(), directory.size());
    // readlink cuts a long path without reporting it, so a full buffer counts as a failure and the
    // directory is taken from the original path.
    if (length <= 0 || static_cast<size_t>(length) >= directory.size()) {
        return Common::OsPathJoin(Common::GetDirectoryName(path_), asideName_);
    }
    directory.resize(static_cast<size_t>(length));
    return Common::OsPathJoin(directory, asideName_);
}

void OriginalFile::Rename(const std::string& from, const std::string& to) const {
    if (const int errnum = RenameNoReplace(directory_, from, to); errnum != 0) {
        Common::Error error = COMMON_LOGIC_ERROR(
            Common::FormatString("Can't rename '%s' to '%s' in the directory of original sample '%s'",
                                 from.c_str(), to.c_str(), path_.c_str()));
        throw error.AddSubError(COMMON_POSIX_ERROR(errnum));
    }
}

void OriginalFile::ThrowNotPosted(const std::string& reason) const {
    throw SetStatusCode(StatusCode::ErrorConflict,
                        COMMON_LOGIC_ERROR("Original sample '" + path_ +
                                           "' is refused: " + reason + "; nothing was archived or deleted"));
}

// An errnum of 0 means the entry could be looked at but differs; another value says why the look
// failed.
void OriginalFile::ThrowChanged(int errnum) const {
    Common::Error error =
        COMMON_LOGIC_ERROR("Original sample '" + path_ + "' has changed since it was archived");
    if (errnum != 0) {
        error.AddSubError(COMMON_POSIX_ERROR(errnum));
    }
    throw SetStatusCode(StatusCode::ErrorConflict, std::move(error));
}

}  // namespace Quarantine
