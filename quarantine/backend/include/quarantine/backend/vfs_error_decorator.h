#pragma once

#include <cstdint>

#include "common/error.h"
#include "vfs/vfs_common.h"

namespace Quarantine {

// Attaches to every file-access failure the status code it stands for, so that the tasks can
// report it: the driver's codes and POSIX errors of not-found, already-exists, access-denied
// and blocked-by-other-security-software get their own codes, everything else counts as an
// I/O failure of the driver or of the native file access.
class FioErrorDecorator : public VirtFS::VfsErrorDecorator {
public:
    explicit FioErrorDecorator(const VirtFS::FileSystemProviderFeatures& features);

    Common::Error DecorateNativeFioError(int error, const VirtFS::VfsFilePath& path,
                                         Common::Error cause) const override;
    Common::Error DecorateDriverLogicError(Common::Error error) const override;
    Common::Error DecorateDriverFioError(int32_t driverError, const VirtFS::VfsFilePath& path,
                                         Common::Error error) const override;
    Common::Error DecorateNativeLogicError(Common::Error error) const override;

private:
    // With file ids in use, the driver's "no such file id" also means the file is gone.
    const bool useFileId_;
};

}  // namespace Quarantine
