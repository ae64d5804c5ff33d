#pragma once

#include <cstdint>
#include <memory>

#include "abi/dmcore.h"
#include "common/sized_buffer.h"
#include "vfs/vfs_common.h"

namespace VirtFS {

// The file system provider over the host's driver manager: files are read as backup record
// streams and written back from them through the tables of the driver-manager initializer.
// Holds no mutable state; several tasks may use it at once.
class MacDriverManagerVfs : public FileSystemProvider {
public:
    MacDriverManagerVfs(const _QRTInitializer& initializer, _ThirdPartySystemSoftwareDetector* detector,
                        const FileSystemProviderFeatures& features, const VfsErrorDecorator& decorator);

    bool IsBackupSupported() const override { return true; }
    bool IsCleansetOnRestoreSupported() const override { return true; }
    std::unique_ptr<VfsBackupStream> OpenFileForBackup(const VfsFilePath& path,
                                                       const Common::SizedBuffer& fileId) const override;
    std::unique_ptr<VfsReadStream> OpenFileI(const VfsFilePath& path,
                                             const Common::SizedBuffer& fileId) const override;
    std::unique_ptr<VfsRestoreStream> CreateFileForRestore(const VfsFilePath& path, bool overwrite,
                                                           uint32_t cleansetPeriod) const override;
    void SetFileCleansetTtl(const VfsFilePath& path, uint32_t period) const override;

private:
    VfsFileIdentity BackupFileIdentity(_QRTFileHandle* file, const VfsFilePath& path) const;

    const _QRTInitializer& initializer_;
    // Never consulted: the third-party probe is not run.
    [[maybe_unused]] _ThirdPartySystemSoftwareDetector* detector_;
    const FileSystemProviderFeatures features_;
    const VfsErrorDecorator& decorator_;
};

// Throws a logic error when the initializer lacks a table the provider calls.
std::unique_ptr<MacDriverManagerVfs> CreateDriverManagerVFS(const _QRTInitializer* initializer,
                                                            _ThirdPartySystemSoftwareDetector* detector,
                                                            const FileSystemProviderFeatures& features,
                                                            const VfsErrorDecorator& decorator);

// Opens a scan context (the file id is passed only when `useFileId` is set and it is not empty);
// a failure is thrown decorated with the driver's code.
_QRTScanContext* OpenScanContext(const VfsFilePath& path, const Common::SizedBuffer& fileId,
                                 uint32_t openFlags, uint8_t* outNativeExecutable,
                                 uint8_t* outNetworkLocation, const _QRTInitializer& initializer,
                                 bool useFileId, const VfsErrorDecorator& decorator);

}  // namespace VirtFS
