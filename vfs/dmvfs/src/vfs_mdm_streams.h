#pragma once

#include <cstdint>
#include <string>

#include "abi/dmcore.h"
#include "vfs/vfs_common.h"

namespace VirtFS {

// The error of a restore that failed with `driverError`, with what that code means for the
// person who asked for the restore where the bare number would not tell.
Common::Error RestoreError(const std::string& message, int32_t driverError);

// A file's backup record stream; releases its file handle and scan context when destroyed.
class DriverManagerBackupStream : public VfsBackupStream {
public:
    DriverManagerBackupStream(_QRTFileHandle* file, VfsNativeExe nativeExe, VfsFileIdentity identity,
                              VfsFilePath path, _QRTScanContext* context, const _QRTInitializer& initializer,
                              const VfsErrorDecorator& decorator);
    ~DriverManagerBackupStream() override;

    bool ReadEx(void* buffer, size_t size, size_t& read) override;
    void SeekRel(uint64_t count) override;
    const VfsFilePath& GetPath() const override { return path_; }
    VfsNativeExe IsNativeExecutable() const override { return nativeExe_; }
    VfsFileIdentity GetFileIdentity() const override { return identity_; }

private:
    _QRTFileHandle* file_;
    VfsNativeExe nativeExe_;
    VfsFileIdentity identity_;
    VfsFilePath path_;
    _QRTScanContext* context_;
    const _QRTInitializer& initializer_;
    const VfsErrorDecorator& decorator_;
};

// Writes a restored file. Flush commits it (the driver moves it into place), closes the file
// and closes the scan context with a clean mark when the cleanset period is not 0; destroyed
// without a successful Flush, the restore leaves no file and marks nothing clean.
class MacDriverManagerRestoreStream : public VfsRestoreStream {
public:
    MacDriverManagerRestoreStream(_QRTScanContext* context, _QRTFileHandle* file, uint32_t cleansetPeriod,
                                  VfsFilePath path, const _QRTInitializer& initializer,
                                  const VfsErrorDecorator& decorator);
    ~MacDriverManagerRestoreStream() override;

    void Write(const void* data, size_t size) override;
    void Flush() override;
    const VfsFilePath& GetPath() const override { return path_; }

private:
    bool flushed_ = false;
    _QRTScanContext* context_;
    _QRTFileHandle* file_;
    uint32_t cleansetPeriod_;
    VfsFilePath path_;
    const _QRTInitializer& initializer_;
    const VfsErrorDecorator& decorator_;
};

}  // namespace VirtFS
