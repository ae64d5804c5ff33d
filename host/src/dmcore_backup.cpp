/*
 * Turns an open file into one continuous byte stream of backup records. Create builds two buffers
 * in memory: a head, with the inode record and the header of the data record, and a tail with the
 * attribute records. The content between them is never buffered here; Read copies from head, file
 * or tail depending on a single position, which Skip can move forward. The sizes are fixed at
 * creation, so a file that shrinks afterwards ends in an error rather than a malformed stream.
 */
#include "dmcore_backup.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/xattr.h>

#include "abi/dmcore.h"
#include "dmcore_probe.h"
#include "dmcore_records.h"

namespace Host::DmCore {
namespace {

// A list or a value can change between asking for its size and reading it; a few tries
// cover a concurrent writer without looping forever.
constexpr int kXattrTries = 8;

// A record is its header, then the name, then the content, with no padding between them. The name
// may be null when its size is 0.
void AppendRecord(std::vector<uint8_t>& out, uint32_t kind, const void* name, uint32_t nameSize,
                  const void* content, uint64_t contentSize) {
    uint8_t header[DMCORE_RECORD_HEADER_SIZE];
    EncodeRecordHeader(RecordHeader{kind, 0, contentSize, nameSize}, header);
    out.insert(out.end(), header, header + sizeof(header));
    const auto* n = static_cast<const uint8_t*>(name);
    out.insert(out.end(), n, n + nameSize);
    const auto* c = static_cast<const uint8_t*>(content);
    out.insert(out.end(), c, c + contentSize);
}

int32_t ListXattrNames(int fd, std::vector<char>& names) {
    for (int attempt = 0; attempt < kXattrTries; ++attempt) {
        const ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            // A file system without extended attributes is treated like a file that has none, so
            // the backup goes on.
            if (errno == ENOTSUP) {
                names.clear();
                return DMCORE_OK;
            }
            return DriverErrorFromErrno(errno);
        }
        names.resize(static_cast<size_t>(size));
        // An empty list must not be read with a size of 0: that call only asks for the size again,
        // and an attribute added meanwhile would give a positive count with no names behind it.
        const ssize_t got = size == 0 ? 0 : flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            // The list may have shrunk since it was measured; without the cut, leftover zero bytes
            // would follow the names.
            names.resize(static_cast<size_t>(got));
            return DMCORE_OK;
        }
        // ERANGE means that the list outgrew the buffer, so the loop measures again. Other errors
        // end it at once.
        if (errno != ERANGE) {
            return DriverErrorFromErrno(errno);
        }
    }
    return DMCORE_E_FILE_CHANGED;
}

// The value of one attribute; `gone` when it was removed meanwhile.
int32_t ReadXattrValue(int fd, const char* name, std::vector<uint8_t>& value, bool& gone) {
    gone = false;
    for (int attempt = 0; attempt < kXattrTries; ++attempt) {
        const ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0) {
            if (errno == ENODATA) {
                gone = true;
                return DMCORE_OK;
            }
            return DriverErrorFromErrno(errno);
        }
        value.resize(static_cast<size_t>(size));
        // As with the name list, a size of 0 would ask for the length instead of reading, so an
        // empty value is taken as it is.
        const ssize_t got = size == 0 ? 0 : fgetxattr(fd, name, value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return DMCORE_OK;
        }
        // The attribute can also vanish between the two calls, which is no error for the backup.
        if (errno == ENODATA) {
            gone = true;
            return DMCORE_OK;
        }
        if (errno != ERANGE) {
            return DriverErrorFromErrno(errno);
        }
    }
    return DMCORE_E_FILE_CHANGED;
}

int32_t AppendXattrRecords(int fd, std::vector<uint8_t>& out) {
    std::vector<char> names;
    if (const int32_t rc = ListXattrNames(fd, names); rc != DMCORE_OK) {
        return rc;
    }
    std::vector<uint8_t> value;
    // Counted as the restore counts them: a file it would refuse is not backed up at all.
    uint64_t total = 0;
    // The names lie one after another, each ended by a zero byte. For "user.a" and "user.b" the
    // length is 6, so the second name starts at 7.
    for (size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        const size_t length = strnlen(name, names.size() - at);
        at += length + 1;
        // Names over the limit are left out without an error, whereas values over their limit fail
        // the whole backup below.
        if (length == 0 || length > DMCORE_XATTR_NAME_MAX) {
            continue;
        }
        bool gone = false;
        if (const int32_t rc = ReadXattrValue(fd, name, value, gone); rc != DMCORE_OK) {
            return rc;
        }
        if (gone) {
            continue;
        }
        total += length + value.size();
        if (value.size() > DMCORE_XATTR_VALUE_MAX || total > DMCORE_XATTR_TOTAL_MAX) {
            return DMCORE_E_TOO_LARGE;
        }
        AppendRecord(out, DMCORE_RECORD_KIND_XATTR, name, static_cast<uint32_t>(length), value.data(),
                     value.size());
    }
    return DMCORE_OK;
}

}  // namespace

BackupReader::BackupReader(UniqueFd file, const struct stat& status, std::vector<uint8_t> head,
                           uint64_t dataSize, std::vector<uint8_t> tail)
    : file_(std::move(file)),
      status_(status),
      head_(std::move(head)),
      dataSize_(dataSize),
      tail_(std::move(tail)) {}

_QRTFileIdentity BackupReader::Identity() const {
    // Built from the status taken at opening, so the identity stays the same if the file changes
    // during the backup.
    return _QRTFileIdentity{static_cast<uint64_t>(status_.st_dev),  static_cast<uint64_t>(status_.st_ino),
                            static_cast<uint64_t>(status_.st_size), status_.st_mtim.tv_sec,
                            status_.st_mtim.tv_nsec,                status_.st_ctim.tv_sec,
                            status_.st_ctim.tv_nsec};
}

int32_t BackupReader::Create(UniqueFd file, const struct stat& st, std::unique_ptr<BackupReader>& out) {
    if (!S_ISREG(st.st_mode)) {
        return DMCORE_E_NOT_REGULAR_FILE;
    }
    // Only the permission, set-id and sticky bits of the mode are stored: 0100644 becomes 0644.
    const _QRTInodeRecord inode{static_cast<uint32_t>(st.st_mode & 07777),
                                static_cast<uint32_t>(st.st_uid),
                                static_cast<uint32_t>(st.st_gid),
                                0,
                                st.st_atim.tv_sec,
                                st.st_atim.tv_nsec,
                                st.st_mtim.tv_sec,
                                st.st_mtim.tv_nsec};
    const auto dataSize = static_cast<uint64_t>(st.st_size);

    std::vector<uint8_t> head;
    AppendRecord(head, DMCORE_RECORD_KIND_INODE, nullptr, 0, &inode, sizeof(inode));
    // Written by hand rather than with AppendRecord, because the content follows from the file.
    // The header promises dataSize bytes, and Read has to deliver exactly that many.
    uint8_t dataHeader[DMCORE_RECORD_HEADER_SIZE];
    EncodeRecordHeader(RecordHeader{DMCORE_RECORD_KIND_DATA, 0, dataSize, 0}, dataHeader);
    head.insert(head.end(), dataHeader, dataHeader + sizeof(dataHeader));

    std::vector<uint8_t> tail;
    // Reads through the descriptor, so it has to come before the file is moved into the reader. On
    // failure the descriptor is closed when the parameter goes out of scope.
    if (const int32_t rc = AppendXattrRecords(file.Get(), tail); rc != DMCORE_OK) {
        return rc;
    }
    out.reset(new BackupReader(std::move(file), st, std::move(head), dataSize, std::move(tail)));
    return DMCORE_OK;
}

// Delivers all the bytes asked for or an error. pread may return fewer than requested, so the loop
// advances all three values by what it got.
int32_t BackupReader::ReadData(uint8_t* out, uint64_t offset, size_t size) {
    while (size > 0) {
        const ssize_t got = pread(file_.Get(), out, size, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return DriverErrorFromErrno(errno);
        }
        // The end came before the promised size, so the file was shortened since its status was
        // taken. Bytes added to a growing file are never asked for.
        if (got == 0) {
            return DMCORE_E_FILE_CHANGED;
        }
        out += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return DMCORE_OK;
}

int32_t BackupReader::Read(void* buffer, size_t size, uint64_t& delivered) {
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    // Each round serves one part, so a single call can cross from head to data to tail. With a
    // head of 100 bytes and 50 bytes of data, position 120 is data offset 20 and at most 30 bytes
    // are taken before the tail begins. Once the position reaches the total, the call succeeds
    // with 0 bytes delivered.
    while (done < size && position_ < Total()) {
        const uint64_t want = size - done;
        uint64_t step;
        if (position_ < head_.size()) {
            step = std::min<uint64_t>(want, head_.size() - position_);
            std::memcpy(out + done, head_.data() + position_, step);
        } else if (position_ < head_.size() + dataSize_) {
            const uint64_t offset = position_ - head_.size();
            step = std::min<uint64_t>(want, dataSize_ - offset);
            if (const int32_t rc = ReadData(out + done, offset, static_cast<size_t>(step)); rc != DMCORE_OK) {
                return rc;
            }
        } else {
            const uint64_t offset = position_ - head_.size() - dataSize_;
            step = std::min<uint64_t>(want, tail_.size() - offset);
            std::memcpy(out + done, tail_.data() + offset, step);
        }
        done += step;
        position_ += step;
    }
    delivered = done;
    return DMCORE_OK;
}

int32_t BackupReader::Skip(uint64_t count, uint64_t& skipped) {
    // The subtraction can't wrap, since neither Read nor Skip moves the position beyond the total.
    skipped = std::min(count, Total() - position_);
    position_ += skipped;
    return DMCORE_OK;
}

}  // namespace Host::DmCore
