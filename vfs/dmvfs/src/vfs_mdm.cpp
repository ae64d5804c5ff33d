/*
 * Opens files for backup and restore through the driver manager's function tables. Both directions
 * open a scan context first, then a file handle inside it, and hand the pair to a stream that
 * releases them from then on. Until that hand-over, each failure has to release what is already
 * open, the file before its context. Failures reach the caller as exceptions that have passed
 * through the decorator, except for missing tables, which are reported before a provider exists.
 */
#include "vfs/vfs_mdm.h"

#include "common/str_conv.h"
#include "common/string_utils.h"
#include "vfs_mdm_streams.h"

namespace VirtFS {
namespace {

// Fills in the location from the driver's answer but keeps a kind the caller had already set. With
// the kind unknown, a network byte of 1 gives kLocationNetwork and 0 gives kLocationLocal.
VfsFilePath WithLocationKind(const VfsFilePath& path, uint8_t network) {
    VfsFilePath result = path;
    if (result.locationKind == kLocationUnknown) {
        result.locationKind = network != 0 ? kLocationNetwork : kLocationLocal;
    }
    return result;
}

// Builds the error and leaves the throw to the caller. No driver code exists here, so it is
// decorated as a logic error.
Common::Error NotSupported(const VfsErrorDecorator& decorator, const char* what, const VfsFilePath& path) {
    return decorator.DecorateDriverLogicError(COMMON_LOGIC_ERROR(
        Common::FormatString("%s is not supported by the driver manager: '%s'", what, path.path.c_str())));
}

// The result is undecorated; OpenFileForBackup passes it to the decorator together with the same
// code.
Common::Error BackupOpenError(const VfsFilePath& path, int32_t driverError) {
    Common::Error error = COMMON_LOGIC_ERROR(
        Common::FormatString("Can't open file '%s' for backup, driver error: %d", path.path.c_str(), driverError));
    if (driverError == DMCORE_E_TOO_LARGE) {
        // Archived, the file could never be restored: it stays where it is.
        error.AddSubError(COMMON_LOGIC_ERROR(Common::FormatString(
            "its extended attributes take more than the %u bytes a restore can bring back",
            DMCORE_XATTR_TOTAL_MAX)));
    }
    return error;
}

}  // namespace

_QRTScanContext* OpenScanContext(const VfsFilePath& path, const Common::SizedBuffer& fileId,
                                 uint32_t openFlags, uint8_t* outNativeExecutable,
                                 uint8_t* outNetworkLocation, const _QRTInitializer& initializer,
                                 bool useFileId, const VfsErrorDecorator& decorator) {
    // An empty id is sent as null with size 0, so callers without an id can open by path even when
    // the feature is on.
    const bool passFileId = useFileId && !fileId.empty();
    _QRTScanContext* context = nullptr;
    // The null after the flags is the place where CreateFileForRestore passes its restore
    // parameters.
    const int32_t rc = initializer.scan_contexts->open_scan_context(
        path.path.c_str(), passFileId ? fileId.get() : nullptr,
        passFileId ? static_cast<uint32_t>(fileId.size()) : 0, openFlags, nullptr, 0, 0, 0, &context,
        outNativeExecutable, outNetworkLocation);
    if (rc != DMCORE_OK) {
        std::string message;
        // The id is named only if the driver received it, since a mismatch can then be the reason.
        // Bytes 0A FF read as 0aff.
        if (passFileId) {
            std::string hex;
            Common::ToHexStringLower(hex, fileId.get(), fileId.size());
            message = Common::FormatString(
                "Can't open scan context for file '%s' with file-id=%s, driver error: %d", path.path.c_str(),
                hex.c_str(), rc);
        } else {
            message = Common::FormatString("Can't open scan context for file '%s', driver error: %d",
                                           path.path.c_str(), rc);
        }
        throw decorator.DecorateDriverFioError(rc, path, COMMON_LOGIC_ERROR(message));
    }
    // The caller now owns the context and must close it with close_scan_context.
    return context;
}

// The initializer and the decorator are kept by reference and passed on to the streams, so both
// must outlive the provider and every stream it opened.
MacDriverManagerVfs::MacDriverManagerVfs(const _QRTInitializer& initializer,
                                         _ThirdPartySystemSoftwareDetector* detector,
                                         const FileSystemProviderFeatures& features,
                                         const VfsErrorDecorator& decorator)
    : initializer_(initializer), detector_(detector), features_(features), decorator_(decorator) {}

std::unique_ptr<VfsBackupStream> MacDriverManagerVfs::OpenFileForBackup(
    const VfsFilePath& path, const Common::SizedBuffer& fileId) const {
    uint8_t native = 0;
    uint8_t network = 0;
    _QRTScanContext* context = OpenScanContext(path, fileId, DMCORE_OPEN_BACKUP, &native, &network,
                                               initializer_, features_.useFileId, decorator_);
    // This has to follow the open, because the network byte is known only now.
    VfsFilePath streamPath = WithLocationKind(path, network);
    _QRTFileHandle* file = nullptr;
    const int32_t rc = initializer_.files->open_file(context, DMCORE_FILE_MODE_BACKUP, &file);
    if (rc != DMCORE_OK) {
        // No file handle exists yet, so the context is all there is to release.
        initializer_.scan_contexts->close_scan_context(context, nullptr);
        throw decorator_.DecorateDriverFioError(
            rc, streamPath, BackupOpenError(path, rc));
    }
    // From here both handles are open and no stream owns them. Reading the identity or allocating
    // the stream can throw, and the handler then closes both.
    try {
        // Taken before the stream is built, because streamPath is still needed for the error text
        // and is moved away below.
        const VfsFileIdentity identity = BackupFileIdentity(file, streamPath);
        return std::make_unique<DriverManagerBackupStream>(
            file, native != 0 ? VfsNativeExe::Yes : VfsNativeExe::No, identity, std::move(streamPath),
            context, initializer_, decorator_);
    } catch (...) {
        initializer_.files->close_file(file);
        initializer_.scan_contexts->close_scan_context(context, nullptr);
        throw;
    }
}

// Asks the open handle, not the path, so a file that takes over the name afterwards cannot change
// the answer.
VfsFileIdentity MacDriverManagerVfs::BackupFileIdentity(_QRTFileHandle* file, const VfsFilePath& path) const {
    _QRTFileIdentity identity{};
    // CreateDriverManagerVFS accepts an initializer without this table. Backups then fail here as
    // unsupported, while restores, which do not use it, still work.
    const int32_t rc =
        initializer_.file_info == nullptr
            ? DMCORE_E_UNSUPPORTED
            : initializer_.file_info->query_file_information(file, DMCORE_INFO_CLASS_IDENTITY, &identity,
                                                             sizeof(identity));
    if (rc != DMCORE_OK) {
        throw decorator_.DecorateDriverFioError(
            rc, path,
            COMMON_LOGIC_ERROR(Common::FormatString(
                "Can't tell which file the backup of '%s' reads, driver error: %d", path.path.c_str(), rc)));
    }
    // The values are matched by position, so they must keep the order in which VfsFileIdentity
    // declares its fields.
    return VfsFileIdentity{identity.device,    identity.inode,     identity.size,     identity.mtime_sec,
                           identity.mtime_nsec, identity.ctime_sec, identity.ctime_nsec};
}

std::unique_ptr<VfsReadStream> MacDriverManagerVfs::OpenFileI(const VfsFilePath& path,
                                                              const Common::SizedBuffer&) const {
    // The system reads files only as backup record streams.
    throw NotSupported(decorator_, "Reading a file's data alone", path);
}

// Nothing appears at the path yet: the returned stream takes the records, and its Flush commits
// them. The cleanset period is just stored in the stream until then.
std::unique_ptr<VfsRestoreStream> MacDriverManagerVfs::CreateFileForRestore(const VfsFilePath& path,
                                                                            bool overwrite,
                                                                            uint32_t cleansetPeriod) const {
    // Without overwrite the driver is asked to create a new file, and an existing one makes the
    // restore fail.
    const _QRTRestoreParameters parameters{
        overwrite ? DMCORE_DISPOSITION_REPLACE : DMCORE_DISPOSITION_CREATE_NEW,
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
    uint8_t network = 0;
    _QRTScanContext* context = nullptr;
    // No file id is passed, and the executable byte is not asked for; only the network answer is
    // used.
    int32_t rc =
        initializer_.scan_contexts->open_scan_context(path.path.c_str(), nullptr, 0, DMCORE_OPEN_RESTORE,
                                                      &parameters, 0, 0, 0, &context, nullptr, &network);
    if (rc != DMCORE_OK) {
        throw decorator_.DecorateDriverFioError(
            rc, path,
            RestoreError(Common::FormatString(
                             "Can't open scan context of file '%s' for restore operation, driver error: %d",
                             path.path.c_str(), rc),
                         rc));
    }
    VfsFilePath streamPath = WithLocationKind(path, network);
    _QRTFileHandle* file = nullptr;
    rc = initializer_.files->open_file(context, DMCORE_FILE_MODE_RESTORE, &file);
    if (rc != DMCORE_OK) {
        // Closed with a null mark, as nothing was restored.
        initializer_.scan_contexts->close_scan_context(context, nullptr);
        throw decorator_.DecorateDriverFioError(
            rc, streamPath,
            COMMON_LOGIC_ERROR(Common::FormatString(
                "Can't open file '%s' for restore operation, driver error: %d", path.path.c_str(), rc)));
    }
    // Guards the allocation of the stream, which is the owner that would otherwise close both
    // handles.
    try {
        return std::make_unique<MacDriverManagerRestoreStream>(
            context, file, cleansetPeriod, std::move(streamPath), initializer_, decorator_);
    } catch (...) {
        initializer_.files->close_file(file);
        initializer_.scan_contexts->close_scan_context(context, nullptr);
        throw;
    }
}

void MacDriverManagerVfs::SetFileCleansetTtl(const VfsFilePath& path, uint32_t) const {
    // The clean mark travels with the restore stream (IsCleansetOnRestoreSupported).
    throw NotSupported(decorator_, "Marking a file clean outside a restore", path);
}

std::unique_ptr<MacDriverManagerVfs> CreateDriverManagerVFS(const _QRTInitializer* initializer,
                                                            _ThirdPartySystemSoftwareDetector* detector,
                                                            const FileSystemProviderFeatures& features,
                                                            const VfsErrorDecorator& decorator) {
    // Checked once here because the methods use these two tables without testing them again.
    if (initializer == nullptr || initializer->scan_contexts == nullptr || initializer->files == nullptr) {
        throw COMMON_LOGIC_ERROR("The driver manager handed out no file access tables");
    }
    return std::make_unique<MacDriverManagerVfs>(*initializer, detector, features, decorator);
}

}  // namespace VirtFS
