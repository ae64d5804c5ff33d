/*
 * Carries backup records out of the driver and restore records into it, over handles that were
 * opened before the streams were built. Each stream owns its file handle and scan context and
 * closes the file first. A restore has two ways to end: Flush commits and closes with an optional
 * mark, or the destructor closes without a commit. The flag flushed_ decides between them, so that
 * the handles are closed once.
 */
#include "vfs_mdm_streams.h"

#include <utility>

#include "common/string_utils.h"

namespace VirtFS {

// Adds a sub-error for the codes listed in the switch; with any other code the message stands
// alone, since it already carries the number.
Common::Error RestoreError(const std::string& message, int32_t driverError) {
    Common::Error error = COMMON_LOGIC_ERROR(message);
    const char* note = nullptr;
    switch (driverError) {
        case DMCORE_E_DESTINATION_MOVED:
            note = "its directory was moved or replaced during the restore; nothing was written there";
            break;
        case DMCORE_E_LINK_IN_PATH:
            note = "its path has a symbolic link in it; nothing was written";
            break;
        case DMCORE_E_FOREIGN_DIRECTORY:
            note = "its directory belongs to another user than root and the file's owner; nothing was written";
            break;
        case DMCORE_E_XATTR_REFUSED:
            note = "the destination does not take one of its extended attributes";
            break;
        default:
            break;
    }
    if (note != nullptr) {
        error.AddSubError(COMMON_LOGIC_ERROR(note));
    }
    return error;
}

DriverManagerBackupStream::DriverManagerBackupStream(_QRTFileHandle* file, VfsNativeExe nativeExe,
                                                     VfsFileIdentity identity, VfsFilePath path,
                                                     _QRTScanContext* context,
                                                     const _QRTInitializer& initializer,
                                                     const VfsErrorDecorator& decorator)
    : file_(file),
      nativeExe_(nativeExe),
      identity_(identity),
      path_(std::move(path)),
      context_(context),
      initializer_(initializer),
      decorator_(decorator) {}

// A null mark is passed because reading a file says nothing about its state.
DriverManagerBackupStream::~DriverManagerBackupStream() {
    initializer_.files->close_file(file_);
    initializer_.scan_contexts->close_scan_context(context_, nullptr);
}

// Returns true when the buffer was filled and false at the end of the stream. Asking for 4096
// bytes with 100 left gives read = 100 and false. If the stream ends exactly at the end of a
// buffer, that call returns true and the next one gives 0 and false.
bool DriverManagerBackupStream::ReadEx(void* buffer, size_t size, size_t& read) {
    uint64_t count = 0;
    const int32_t rc = initializer_.files->read_backup_records(file_, buffer, size, &count);
    if (rc != DMCORE_OK) {
        throw decorator_.DecorateDriverFioError(
            rc, path_,
            COMMON_LOGIC_ERROR(Common::FormatString("Backup read error on file '%s', driver error: %d",
                                                    path_.path.c_str(), rc)));
    }
    read = static_cast<size_t>(count);
    return read == size;
}

// Moves forward only, by counting bytes of the record stream, headers included, not bytes of the
// file's data.
void DriverManagerBackupStream::SeekRel(uint64_t count) {
    uint64_t skipped = 0;
    const int32_t rc = initializer_.files->skip_backup_records(file_, count, &skipped);
    if (rc != DMCORE_OK) {
        throw decorator_.DecorateDriverFioError(
            rc, path_,
            COMMON_LOGIC_ERROR(Common::FormatString("Backup seek error on file '%s', driver error: %d",
                                                    path_.path.c_str(), rc)));
    }
    // The driver reports success even when the stream ends early: skipping 5 bytes at the end
    // gives 0 skipped. That must not pass as a completed seek.
    if (skipped != count) {
        throw decorator_.DecorateDriverLogicError(COMMON_LOGIC_ERROR(Common::FormatString(
            "Backup seek error on file '%s', actual offset mistmatched", path_.path.c_str())));
    }
}

MacDriverManagerRestoreStream::MacDriverManagerRestoreStream(_QRTScanContext* context, _QRTFileHandle* file,
                                                             uint32_t cleansetPeriod, VfsFilePath path,
                                                             const _QRTInitializer& initializer,
                                                             const VfsErrorDecorator& decorator)
    : context_(context),
      file_(file),
      cleansetPeriod_(cleansetPeriod),
      path_(std::move(path)),
      initializer_(initializer),
      decorator_(decorator) {}

MacDriverManagerRestoreStream::~MacDriverManagerRestoreStream() {
    // After a successful Flush both handles are already closed. Otherwise the restore is given up
    // here: no commit, and no mark.
    if (!flushed_) {
        initializer_.files->close_file(file_);
        initializer_.scan_contexts->close_scan_context(context_, nullptr);
    }
}

// The stream may be cut anywhere, even inside a record header, as the driver puts the records
// together. A call either takes all its bytes or throws.
void MacDriverManagerRestoreStream::Write(const void* data, size_t size) {
    // Flush has closed file_, so the handle must not reach the driver again.
    if (flushed_) {
        throw decorator_.DecorateDriverLogicError(COMMON_LOGIC_ERROR(Common::FormatString(
            "Restore error on file '%s', attempt to write in flushed stream", path_.path.c_str())));
    }
    uint64_t written = 0;
    const int32_t rc = initializer_.files->write_restore_records(file_, data, size, &written);
    if (rc != DMCORE_OK) {
        throw decorator_.DecorateDriverFioError(
            rc, path_,
            RestoreError(Common::FormatString("Restore error on file '%s', driver error: %d", path_.path.c_str(), rc),
                         rc));
    }
    if (written != size) {
        throw decorator_.DecorateDriverLogicError(COMMON_LOGIC_ERROR(Common::FormatString(
            "Restore error on file '%s', mistmatched actual written data size", path_.path.c_str())));
    }
}

// The order is fixed: commit, close the file, then close the context with the mark. A second call
// after success does nothing.
void MacDriverManagerRestoreStream::Flush() {
    if (flushed_) {
        return;
    }
    // The file appears only now; a failure here (a file that took its place meanwhile, an
    // incomplete record stream) leaves the destination as it was.
    const int32_t rc = initializer_.files->commit_restore(file_);
    // Leaving by exception keeps flushed_ false, so the destructor still closes both handles.
    if (rc != DMCORE_OK) {
        throw decorator_.DecorateDriverFioError(
            rc, path_,
            RestoreError(Common::FormatString("Restore error on file '%s', driver error: %d", path_.path.c_str(), rc),
                         rc));
    }
    initializer_.files->close_file(file_);
    const _QRTCleanMark mark{cleansetPeriod_, DMCORE_CLEAN_MARK_KIND, DMCORE_CLEAN_MARK_SCOPE};
    // A period of 3600 passes the mark, and 0 passes null, which leaves the file unmarked.
    initializer_.scan_contexts->close_scan_context(context_, cleansetPeriod_ != 0 ? &mark : nullptr);
    // Set last, since from here on the destructor leaves the handles alone.
    flushed_ = true;
}

}  // namespace VirtFS
