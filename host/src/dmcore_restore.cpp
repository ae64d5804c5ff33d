#include "dmcore_restore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/no_link_path.h"
#include "dmcore_probe.h"
#include "dmcore_state.h"

namespace Host::DmCore {
namespace {

constexpr int kTempNameTries = 16;

// The suffix is 28 characters long (8 for ".dmcore-", 16 hex digits, 4 for ".tmp"), so names of up
// to 226 bytes are kept: 226 + 1 + 28 = 255, the usual limit for a file name. Longer names leave
// the suffix alone, which also starts with a dot.
std::string TempNameFor(const std::string& name, std::mt19937_64& random) {
    char suffix[32];
    snprintf(suffix, sizeof(suffix), ".dmcore-%016llx.tmp", static_cast<unsigned long long>(random()));
    // Keep the destination's name in it where it fits, so a left-over file can be told apart.
    if (name.size() + 1 + strlen(suffix) <= 255) {
        return "." + name + suffix;
    }
    return suffix;
}

bool IsSameInode(const struct stat& left, const struct stat& right) {
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is repeated and any other error ends the loop, with the bytes already written left in the
// file.
int32_t WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return DriverErrorFromErrno(errno);
        }
        data += put;
        size -= static_cast<size_t>(put);
    }
    return DMCORE_OK;
}

}  // namespace

RestoreWriter::RestoreWriter(std::shared_ptr<RestoreTarget> target, UniqueFd file, std::string tempName,
                             const struct stat& created)
    : target_(std::move(target)), file_(std::move(file)), tempName_(std::move(tempName)), created_(created) {}

// O_EXCL makes the name belong to this writer alone; a name already taken is retried with a new
// random number, while other errors end the attempts at once. Mode 0600 keeps the content private
// until ApplyMetadata sets the final mode.
int32_t RestoreWriter::Create(std::shared_ptr<RestoreTarget> target, std::unique_ptr<RestoreWriter>& out) {
    std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        std::string tempName = TempNameFor(target->name, random);
        const int fd = openat(target->directory.Get(), tempName.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            UniqueFd file(fd);
            struct stat created {};
            // The device and inode read here are what later tells this file from others under the
            // same name. Without them no writer can exist, so the entry is unlinked here instead
            // of by the destructor.
            if (fstat(fd, &created) != 0) {
                const int32_t rc = DriverErrorFromErrno(errno);
                unlinkat(target->directory.Get(), tempName.c_str(), 0);
                return rc;
            }
            out.reset(new RestoreWriter(std::move(target), std::move(file), std::move(tempName), created));
            return DMCORE_OK;
        }
        if (errno != EEXIST) {
            return DriverErrorFromErrno(errno);
        }
    }
    return DMCORE_E_IO;
}

// After a commit the temporary name is no longer this writer's. On other paths the file may
// already have gone from it, in which case nothing is removed.
RestoreWriter::~RestoreWriter() {
    if (!committed_) {
        RemoveEntryIfOurs(tempName_);
    }
}

void RestoreWriter::RemoveEntryIfOurs(const std::string& name) const {
    // Whatever another process put under the name meanwhile is left alone.
    struct stat st {};
    if (fstatat(target_->directory.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        IsSameInode(st, created_)) {
        unlinkat(target_->directory.Get(), name.c_str(), 0);
    }
}

// Checks a complete header before any of its name or content is taken in. Names and held contents
// are limited here, so a stream cannot make name_ and content_ grow without bound; only data
// records may have any length, as they are not kept in memory.
int32_t RestoreWriter::BeginRecord() {
    record_ = DecodeRecordHeader(header_);
    headerFill_ = 0;
    name_.clear();
    content_.clear();
    switch (record_.kind) {
        case DMCORE_RECORD_KIND_DATA:
            if (sawData_ || record_.nameSize != 0) {
                return Fail(DMCORE_E_MALFORMED_STREAM);
            }
            sawData_ = true;
            break;
        case DMCORE_RECORD_KIND_INODE:
            if (sawInode_ || record_.nameSize != 0 || record_.contentSize != sizeof(_QRTInodeRecord)) {
                return Fail(DMCORE_E_MALFORMED_STREAM);
            }
            break;
        case DMCORE_RECORD_KIND_XATTR:
            // The name and value limits come first, so a huge 64-bit contentSize is refused before
            // it reaches the sum with xattrBytes_ and could wrap it.
            if (record_.nameSize == 0 || record_.nameSize > DMCORE_XATTR_NAME_MAX ||
                record_.contentSize > DMCORE_XATTR_VALUE_MAX ||
                xattrBytes_ + record_.nameSize + record_.contentSize > DMCORE_XATTR_TOTAL_MAX) {
                return Fail(DMCORE_E_MALFORMED_STREAM);
            }
            xattrBytes_ += record_.nameSize + record_.contentSize;
            break;
        default:
            return Fail(DMCORE_E_MALFORMED_STREAM);
    }
    // Even a record without a name passes through the Name phase; Write sees remaining_ at 0 and
    // moves on to the content by itself.
    phase_ = Phase::Name;
    remaining_ = record_.nameSize;
    return DMCORE_OK;
}

int32_t RestoreWriter::EndRecord() {
    switch (record_.kind) {
        case DMCORE_RECORD_KIND_INODE:
            std::memcpy(&inode_, content_.data(), sizeof(inode_));
            sawInode_ = true;
            break;
        case DMCORE_RECORD_KIND_XATTR:
            if (name_.find('\0') != std::string::npos) {
                return Fail(DMCORE_E_MALFORMED_STREAM);
            }
            // Set at once, so that the write which completes the record tells the caller which
            // attribute the destination refuses; set again at the commit (see ApplyMetadata).
            if (const int32_t rc = SetAttribute(name_, content_); rc != DMCORE_OK) {
                return Fail(rc);
            }
            xattrs_.emplace_back(std::move(name_), std::move(content_));
            break;
        default:
            break;
    }
    name_.clear();
    content_.clear();
    phase_ = Phase::Header;
    return DMCORE_OK;
}

int32_t RestoreWriter::ConsumeContent(const uint8_t* data, size_t size) {
    if (record_.kind == DMCORE_RECORD_KIND_DATA) {
        if (const int32_t rc = WriteAll(file_.Get(), data, size); rc != DMCORE_OK) {
            return Fail(rc);
        }
    } else {
        content_.insert(content_.end(), data, data + size);
    }
    return DMCORE_OK;
}

// Input may be cut at any byte. If a call brings only the first 12 bytes of a header, headerFill_
// stays at 12 and the next call appends after them. `consumed` counts the steps that completed, so
// after a failure it leaves out the step that failed.
int32_t RestoreWriter::Write(const uint8_t* data, size_t size, uint64_t& consumed) {
    consumed = 0;
    if (failure_ != DMCORE_OK) {
        return failure_;
    }
    if (committed_) {
        return DMCORE_E_BAD_STATE;
    }
    size_t at = 0;
    for (;;) {
        // Records with an empty name or content end without further input.
        if (phase_ == Phase::Name && remaining_ == 0) {
            phase_ = Phase::Content;
            remaining_ = record_.contentSize;
        }
        if (phase_ == Phase::Content && remaining_ == 0) {
            if (const int32_t rc = EndRecord(); rc != DMCORE_OK) {
                return rc;
            }
        }
        // Tested only after finished phases are closed, so a record whose last byte ends the input
        // is completed in this call. Otherwise Commit would find the writer outside the Header
        // phase and refuse a whole stream.
        if (at == size) {
            break;
        }
        const size_t available = size - at;
        if (phase_ == Phase::Header) {
            const size_t step = std::min(available, sizeof(header_) - headerFill_);
            std::memcpy(header_ + headerFill_, data + at, step);
            headerFill_ += step;
            at += step;
            if (headerFill_ == sizeof(header_)) {
                if (const int32_t rc = BeginRecord(); rc != DMCORE_OK) {
                    return rc;
                }
            }
        } else {
            // The minimum is taken in 64 bits, because remaining_ may exceed what size_t holds;
            // the result never exceeds `available`, so the cast loses nothing.
            const size_t step = static_cast<size_t>(std::min<uint64_t>(available, remaining_));
            if (phase_ == Phase::Name) {
                name_.append(reinterpret_cast<const char*>(data + at), step);
            } else if (const int32_t rc = ConsumeContent(data + at, step); rc != DMCORE_OK) {
                return rc;
            }
            remaining_ -= step;
            at += step;
        }
        consumed = at;
    }
    consumed = at;
    return DMCORE_OK;
}

int32_t RestoreWriter::SetAttribute(const std::string& name, const std::vector<uint8_t>& value) const {
    if (fsetxattr(file_.Get(), name.c_str(), value.data(), value.size(), 0) == 0) {
        return DMCORE_OK;
    }
    const int error = errno;
    LogWarning("Cannot restore the extended attribute '" + name + "' (" + std::to_string(value.size()) +
               " bytes) of '" + target_->path + "': " + strerror(error));
    return DMCORE_E_XATTR_REFUSED;
}

int32_t RestoreWriter::CheckDirectoryOwner() const {
    struct stat st {};
    if (fstat(target_->directory.Get(), &st) != 0) {
        return DriverErrorFromErrno(errno);
    }
    // Another user's directory is that user's to fill: root putting a file there, even one
    // of the right owner, writes where that user chooses.
    const uid_t recordedOwner = sawInode_ ? static_cast<uid_t>(inode_.uid) : 0;
    if (st.st_uid == 0 || st.st_uid == geteuid() || st.st_uid == recordedOwner) {
        return DMCORE_OK;
    }
    LogWarning("Refused to restore '" + target_->path + "': its directory belongs to user " +
               std::to_string(st.st_uid) + ", the file to user " + std::to_string(recordedOwner));
    return DMCORE_E_FOREIGN_DIRECTORY;
}

// A refused fchown is no error; it only leaves `restored` false, and ApplyMetadata then drops the
// set-id bits. The owner is read back instead of trusting the call's result.
int32_t RestoreWriter::RestoreOwner(bool& restored) {
    const int fd = file_.Get();
    const auto uid = static_cast<uid_t>(inode_.uid);
    const auto gid = static_cast<gid_t>(inode_.gid);
    const bool changed = fchown(fd, uid, gid) == 0;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return DriverErrorFromErrno(errno);
    }
    // A file system may accept the call and keep another owner (root squashing, id mapping).
    restored = changed && st.st_uid == uid && st.st_gid == gid;
    return DMCORE_OK;
}

int32_t RestoreWriter::ApplyMetadata() {
    const int fd = file_.Get();
    // Ownership first: changing it clears set-id bits and file capabilities, which the
    // attributes and the mode below bring back. Only a privileged host may give files away.
    bool ownerRestored = false;
    if (sawInode_) {
        if (const int32_t rc = RestoreOwner(ownerRestored); rc != DMCORE_OK) {
            return rc;
        }
        // Without set-id bits, which say so below, the file is otherwise whole.
        if (!ownerRestored && (inode_.mode & 06000) == 0) {
            LogWarning("Restored '" + target_->path + "' without its owner " + std::to_string(inode_.uid) + ":" +
                       std::to_string(inode_.gid) + ": it could not be given back");
        }
    }
    // A change of owner or a write of the data after an attribute clears file capabilities.
    for (const auto& [name, value] : xattrs_) {
        if (const int32_t rc = SetAttribute(name, value); rc != DMCORE_OK) {
            return rc;
        }
    }
    if (sawInode_) {
        auto mode = static_cast<mode_t>(inode_.mode & 07777);
        // Set-id bits on a file of another owner would hand that owner's rights to the wrong user.
        if (!ownerRestored && (mode & 06000) != 0) {
            mode &= ~static_cast<mode_t>(06000);
            LogWarning("Restored '" + target_->path + "' without its set-user-ID and set-group-ID bits: " +
                       "its owner " + std::to_string(inode_.uid) + ":" + std::to_string(inode_.gid) +
                       " could not be restored");
        }
        if (fchmod(fd, mode) != 0) {
            return DriverErrorFromErrno(errno);
        }
        const struct timespec times[2] = {{inode_.atime_sec, inode_.atime_nsec},
                                          {inode_.mtime_sec, inode_.mtime_nsec}};
        if (futimens(fd, times) != 0) {
            return DriverErrorFromErrno(errno);
        }
    }
    if (fsync(fd) != 0) {
        return DriverErrorFromErrno(errno);
    }
    return DMCORE_OK;
}

int32_t RestoreWriter::MoveIntoPlace() {
    const int dir = target_->directory.Get();
    const char* from = tempName_.c_str();
    const char* to = target_->name.c_str();
    // A rename swaps the old file for the new one in one step. It is not taken back if CheckPlaced
    // fails, because the old file has no name left to return to.
    if (target_->disposition == DMCORE_DISPOSITION_REPLACE) {
        if (renameat(dir, from, dir, to) != 0) {
            return DriverErrorFromErrno(errno);
        }
        return CheckPlaced();
    }
    // The name was free when the context was opened but may have been taken since;
    // RENAME_NOREPLACE makes the test and the move one step. EINVAL and ENOSYS lead to the hard
    // link below, other errors are final.
    if (renameat2(dir, from, dir, to, RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) {
            return DriverErrorFromErrno(errno);
        }
        // A file system without RENAME_NOREPLACE: a hard link fails the same way on an existing name.
        if (linkat(dir, from, dir, to, 0) != 0) {
            return DriverErrorFromErrno(errno);
        }
        if (unlinkat(dir, from, 0) != 0) {
            // A second name would stay beside the restored file; the destination goes instead.
            const int32_t rc = DriverErrorFromErrno(errno);
            RemoveEntryIfOurs(target_->name);
            return rc;
        }
    }
    if (const int32_t rc = CheckPlaced(); rc != DMCORE_OK) {
        TakeBack();
        return rc;
    }
    return DMCORE_OK;
}

int32_t RestoreWriter::CheckPlaced() const {
    // EINVAL: a file system that has no directory to sync.
    if (fsync(target_->directory.Get()) != 0 && errno != EINVAL) {
        return DriverErrorFromErrno(errno);
    }
    // The held directory may have been moved meanwhile: the restore succeeded only when its
    // path, followed through no link, leads to the new file.
    const UniqueFd placed(Common::OpenNoLinks(AT_FDCWD, target_->path, O_PATH | O_CLOEXEC));
    struct stat st {};
    if (!placed.Valid() || fstat(placed.Get(), &st) != 0 || !IsSameInode(st, created_)) {
        return DMCORE_E_DESTINATION_MOVED;
    }
    return DMCORE_OK;
}

void RestoreWriter::TakeBack() const {
    // Back under the temporary name, which the destructor removes; a file system without
    // RENAME_NOREPLACE has it removed under the destination name.
    const int dir = target_->directory.Get();
    if (renameat2(dir, target_->name.c_str(), dir, tempName_.c_str(), RENAME_NOREPLACE) != 0) {
        RemoveEntryIfOurs(target_->name);
    }
}

int32_t RestoreWriter::Commit() {
    if (failure_ != DMCORE_OK) {
        return failure_;
    }
    if (committed_) {
        return DMCORE_E_BAD_STATE;
    }
    if (phase_ != Phase::Header || headerFill_ != 0) {
        return Fail(DMCORE_E_MALFORMED_STREAM);
    }
    if (const int32_t rc = CheckDirectoryOwner(); rc != DMCORE_OK) {
        return Fail(rc);
    }
    if (const int32_t rc = ApplyMetadata(); rc != DMCORE_OK) {
        return Fail(rc);
    }
    struct stat st {};
    if (fstat(file_.Get(), &st) != 0) {
        return Fail(DriverErrorFromErrno(errno));
    }
    if (const int32_t rc = MoveIntoPlace(); rc != DMCORE_OK) {
        return Fail(rc);
    }
    committed_ = true;
    target_->committed = true;
    target_->committedFile = st;
    return DMCORE_OK;
}

}  // namespace Host::DmCore
