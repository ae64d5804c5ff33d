// The C entry points of the driver-manager tables. Every function catches what the C++ parts
// may throw (allocation failures) so that nothing unwinds into the caller.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "abi/dmcore.h"
#include "common/no_link_path.h"
#include "dmcore_file_info.h"
#include "dmcore_handles.h"
#include "dmcore_probe.h"
#include "dmcore_state.h"
#include "host/dmcore.h"

namespace Host::DmCore {
namespace {

// Opens an existing regular file for reading; a symbolic link in any component of the path is
// refused (a user's directory swapped for a link must not lead a root reader elsewhere), and a
// FIFO or device is never waited on. Its access time is left alone where the host may do so.
int32_t OpenRegularFile(const char* path, UniqueFd& out, struct stat& st) {
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(Common::OpenNoLinks(AT_FDCWD, path, flags | O_NOATIME));
    if (!fd.Valid() && errno == EPERM) {
        fd.Reset(Common::OpenNoLinks(AT_FDCWD, path, flags));
    }
    if (!fd.Valid()) {
        return DriverErrorFromErrno(errno);
    }
    if (fstat(fd.Get(), &st) != 0) {
        return DriverErrorFromErrno(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return DMCORE_E_NOT_REGULAR_FILE;
    }
    const int status = fcntl(fd.Get(), F_GETFL);
    if (status < 0 || fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return DriverErrorFromErrno(errno);
    }
    out = std::move(fd);
    return DMCORE_OK;
}

// The id is optional: a null pointer or a size of 0 passes. Given one, the caller learns whether
// the path still leads to the file it means, by device and inode.
int32_t CheckFileId(const struct stat& st, const void* fileId, uint32_t fileIdSize) {
    if (fileId == nullptr || fileIdSize == 0) {
        return DMCORE_OK;
    }
    if (fileIdSize != DMCORE_FILE_ID_SIZE) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    return std::memcmp(fileId, FileIdOf(st).data(), DMCORE_FILE_ID_SIZE) == 0 ? DMCORE_OK
                                                                              : DMCORE_E_FILE_ID_MISMATCH;
}

// The stat filled in here stays in the context and is what OpenFile later hands to the backup
// reader. The id is compared before the probes, so both flags are written only for the expected
// file.
int32_t OpenBackupContext(_QRTScanContext& context, const void* fileId, uint32_t fileIdSize,
                          uint8_t* outNative, uint8_t* outNetwork) {
    if (const int32_t rc = OpenRegularFile(context.path.c_str(), context.file, context.status);
        rc != DMCORE_OK) {
        return rc;
    }
    if (const int32_t rc = CheckFileId(context.status, fileId, fileIdSize); rc != DMCORE_OK) {
        return rc;
    }
    if (outNative != nullptr) {
        *outNative = IsNativeExecutable(context.file.Get()) ? 1 : 0;
    }
    if (outNetwork != nullptr) {
        *outNetwork = IsOnNetworkFileSystem(context.file.Get()) ? 1 : 0;
    }
    return DMCORE_OK;
}

int32_t OpenRestoreContext(_QRTScanContext& context, const void* fileId, const void* parameters,
                           uint8_t* outNative, uint8_t* outNetwork) {
    if (parameters == nullptr || fileId != nullptr) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    _QRTRestoreParameters params;
    std::memcpy(&params, parameters, sizeof(params));
    if (params.disposition != DMCORE_DISPOSITION_CREATE_NEW &&
        params.disposition != DMCORE_DISPOSITION_REPLACE) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    auto target = std::make_shared<RestoreTarget>();
    target->path = context.path;
    target->disposition = params.disposition;
    // A user who owns a directory on the way could swap it for a link to one of root's.
    target->directory.Reset(Common::OpenParentNoLinks(context.path, target->name, O_RDONLY));
    if (!target->directory.Valid()) {
        if (errno == ELOOP) {
            LogWarning("Refused to restore '" + context.path + "': its path has a symbolic link");
            return DMCORE_E_LINK_IN_PATH;
        }
        return DriverErrorFromErrno(errno);
    }
    struct stat st {};
    if (fstatat(target->directory.Get(), target->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (params.disposition != DMCORE_DISPOSITION_REPLACE) {
            return DMCORE_E_ALREADY_EXISTS;
        }
        if (S_ISDIR(st.st_mode)) {
            return DMCORE_E_NOT_REGULAR_FILE;
        }
    } else if (errno != ENOENT) {
        return DriverErrorFromErrno(errno);
    }
    if (outNative != nullptr) {
        *outNative = 0;
    }
    if (outNetwork != nullptr) {
        *outNetwork = IsOnNetworkFileSystem(target->directory.Get()) ? 1 : 0;
    }
    context.restore = std::move(target);
    return DMCORE_OK;
}

extern "C" {

// Blocked paths are refused before anything is opened. `outContext` is written only on success; on
// a failure the unique_ptr frees the context together with the descriptors it has opened.
static int32_t OpenScanContext(const char* path, const void* fileId, uint32_t fileIdSize, uint32_t openFlags,
                               const void* parameters, uintptr_t reserved1, uintptr_t reserved2,
                               uintptr_t reserved3, _QRTScanContext** outContext, uint8_t* outNative,
                               uint8_t* outNetwork) try {
    if (path == nullptr || path[0] != '/' || outContext == nullptr || reserved1 != 0 || reserved2 != 0 ||
        reserved3 != 0) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    auto context = std::make_unique<_QRTScanContext>();
    context->path = path;
    if (IsPathBlocked(context->path)) {
        return DMCORE_E_BLOCKED;
    }
    int32_t rc;
    switch (openFlags) {
        case DMCORE_OPEN_BACKUP:
            rc = OpenBackupContext(*context, fileId, fileIdSize, outNative, outNetwork);
            break;
        case DMCORE_OPEN_RESTORE:
            rc = OpenRestoreContext(*context, fileId, parameters, outNative, outNetwork);
            break;
        default:
            rc = DMCORE_E_INVALID_ARGUMENT;
            break;
    }
    if (rc == DMCORE_OK) {
        *outContext = context.release();
    }
    return rc;
} catch (const std::bad_alloc&) {
    return DMCORE_E_NO_MEMORY;
}

// A mark is recorded only for a committed restore, so CommitRestore must come before this call for
// `cleanMark` to have an effect. The expiry is the current time in seconds plus the period:
// closing at 1000 with a period of 60 gives 1060. A null context is ignored.
static void CloseScanContext(_QRTScanContext* context, const _QRTCleanMark* cleanMark) {
    if (context == nullptr) {
        return;
    }
    const auto& restore = context->restore;
    if (cleanMark != nullptr && restore && restore->committed && cleanMark->kind == DMCORE_CLEAN_MARK_KIND) {
        try {
            RecordCleanMark(restore->path, restore->committedFile,
                            static_cast<uint64_t>(time(nullptr)) + cleanMark->period);
        } catch (const std::bad_alloc&) {
            // The mark only spares a later scan; losing it is harmless.
        }
    }
    // An open restore handle still shares the RestoreTarget, so the directory stays open for it
    // after the context is gone.
    delete context;
}

// The mode must fit how the context was opened: backup needs its open file, restore its target.
// `outFile` is written only on success.
static int32_t OpenFile(_QRTScanContext* context, uint32_t mode, _QRTFileHandle** outFile) try {
    if (context == nullptr || outFile == nullptr) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    auto handle = std::make_unique<_QRTFileHandle>();
    int32_t rc;
    if (mode == DMCORE_FILE_MODE_BACKUP && context->file.Valid()) {
        // The reader gets its own descriptor, so context and handle can be closed in either order.
        // Both still share one file offset, as duplicates do.
        UniqueFd fd(fcntl(context->file.Get(), F_DUPFD_CLOEXEC, 0));
        if (!fd.Valid()) {
            return DriverErrorFromErrno(errno);
        }
        rc = BackupReader::Create(std::move(fd), context->status, handle->backup);
    } else if (mode == DMCORE_FILE_MODE_RESTORE && context->restore) {
        // A context gives out one writer only. The flag is set after Create succeeds, so a failed
        // attempt can be repeated, but closing an uncommitted writer does not allow another.
        if (context->restore->fileOpened) {
            return DMCORE_E_BAD_STATE;
        }
        rc = RestoreWriter::Create(context->restore, handle->restore);
        context->restore->fileOpened = rc == DMCORE_OK;
    } else {
        // Values above the restore mode are unknown; the rest are known modes that do not fit this
        // context.
        rc = mode > DMCORE_FILE_MODE_RESTORE ? DMCORE_E_UNSUPPORTED : DMCORE_E_INVALID_ARGUMENT;
    }
    if (rc == DMCORE_OK) {
        *outFile = handle.release();
    }
    return rc;
} catch (const std::bad_alloc&) {
    return DMCORE_E_NO_MEMORY;
}

// Closing a restore handle that was not committed also removes its temporary file, through the
// writer's destructor. Null is allowed.
static void CloseFile(_QRTFileHandle* file) { delete file; }

// A null buffer is accepted only with a size of 0.
static int32_t ReadBackupRecords(_QRTFileHandle* file, void* buffer, size_t size, uint64_t* outRead) {
    if (file == nullptr || !file->backup || (buffer == nullptr && size != 0) || outRead == nullptr) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    return file->backup->Read(buffer, size, *outRead);
}

// The writer's buffers for names, attributes and inode data grow with the input, so running out of
// memory is caught here and returned as a code.
static int32_t WriteRestoreRecords(_QRTFileHandle* file, const void* data, size_t size,
                                   uint64_t* outWritten) try {
    if (file == nullptr || !file->restore || (data == nullptr && size != 0) || outWritten == nullptr) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    return file->restore->Write(static_cast<const uint8_t*>(data), size, *outWritten);
} catch (const std::bad_alloc&) {
    return DMCORE_E_NO_MEMORY;
}

static int32_t SkipBackupRecords(_QRTFileHandle* file, uint64_t count, uint64_t* outSkipped) {
    if (file == nullptr || !file->backup || outSkipped == nullptr) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    return file->backup->Skip(count, *outSkipped);
}

// The handle stays open after a commit, whatever its result, and still has to go to CloseFile.
static int32_t CommitRestore(_QRTFileHandle* file) {
    if (file == nullptr || !file->restore) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    return file->restore->Commit();
}

// The handle gets only its `info` descriptor, so the record functions refuse it and
// QueryFileInformation is its use. Read access must be asked for; further access bits change
// nothing, as the file is opened read-only.
static int32_t OpenFileByPath(const char* path, uint32_t access, _QRTFileHandle** outFile) try {
    if (path == nullptr || path[0] != '/' || outFile == nullptr || (access & DMCORE_ACCESS_READ) == 0) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    if (IsPathBlocked(path)) {
        return DMCORE_E_BLOCKED;
    }
    auto handle = std::make_unique<_QRTFileHandle>();
    struct stat st {};
    if (const int32_t rc = OpenRegularFile(path, handle->info, st); rc != DMCORE_OK) {
        return rc;
    }
    *outFile = handle.release();
    return DMCORE_OK;
} catch (const std::bad_alloc&) {
    return DMCORE_E_NO_MEMORY;
}

// Identity is answered for backup handles, hashes for handles opened by path. The handle is
// checked before the class, so an unknown class gives DMCORE_E_UNSUPPORTED only on a handle opened
// by path.
static int32_t QueryFileInformation(_QRTFileHandle* file, uint32_t infoClass, void* buffer, uint32_t size) {
    if (file == nullptr || buffer == nullptr) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    if (infoClass == DMCORE_INFO_CLASS_IDENTITY) {
        if (!file->backup || size < sizeof(_QRTFileIdentity)) {
            return DMCORE_E_INVALID_ARGUMENT;
        }
        // Copied as bytes, so the buffer needs no alignment; whatever lies beyond the struct is
        // left as it was.
        const _QRTFileIdentity identity = file->backup->Identity();
        std::memcpy(buffer, &identity, sizeof(identity));
        return DMCORE_OK;
    }
    if (!file->info.Valid()) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    if (infoClass != DMCORE_INFO_CLASS_HASHES) {
        return DMCORE_E_UNSUPPORTED;
    }
    if (size < DMCORE_INFO_HASHES_SIZE) {
        return DMCORE_E_INVALID_ARGUMENT;
    }
    return ComputeFileHashes(file->info.Get(), static_cast<uint8_t*>(buffer));
}

}  // extern "C"

// The entries in these tables are matched by position, so their order must follow the members of
// the table types.
const _QRTFileInfoTable kFileInfoTable = {OpenFileByPath, QueryFileInformation};

const _QRTScanContextTable kScanContextTable = {{}, OpenScanContext, CloseScanContext};

const _QRTFileTable kFileTable = {OpenFile,          CloseFile,    ReadBackupRecords, WriteRestoreRecords,
                                  SkipBackupRecords, CommitRestore};

}  // namespace

// The struct is cleared first, so members not set here are zero. The tables are constants that
// live as long as the program, and the pointers stay valid with them.
void FillInitializer(_QRTInitializer& initializer) {
    initializer = _QRTInitializer{};
    initializer.size = sizeof(_QRTInitializer);
    initializer.version = DMCORE_VERSION;
    initializer.file_info = &kFileInfoTable;
    initializer.scan_contexts = &kScanContextTable;
    initializer.files = &kFileTable;
}

bool HasFeature(int32_t feature) { return feature == DMCORE_FEATURE_USE_FILE_ID; }

// Both numbers are widened to 64 bits, giving device in bytes 0 to 7 and inode in bytes 8 to 15,
// in the machine's own byte order.
std::array<uint8_t, DMCORE_FILE_ID_SIZE> FileIdOf(const struct stat& st) {
    std::array<uint8_t, DMCORE_FILE_ID_SIZE> id{};
    const uint64_t device = st.st_dev;
    const uint64_t inode = st.st_ino;
    std::memcpy(id.data(), &device, 8);
    std::memcpy(id.data() + 8, &inode, 8);
    return id;
}

}  // namespace Host::DmCore
