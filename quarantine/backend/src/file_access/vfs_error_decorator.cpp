#include "quarantine/backend/vfs_error_decorator.h"

#include <cerrno>
#include <utility>

#include "abi/dmcore.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {

FioErrorDecorator::FioErrorDecorator(const VirtFS::FileSystemProviderFeatures& features)
    : useFileId_(features.useFileId) {}

Common::Error FioErrorDecorator::DecorateNativeFioError(int error, const VirtFS::VfsFilePath& path,
                                                        Common::Error cause) const {
    StatusCode code;
    switch (error) {
        case EPERM:
        case EACCES:
            // The location matters only for a denied access: EACCES on kLocationNetwork gives
            // ErrorAccessDeniedNet, while ENOENT there is still ErrorNotFound.
            code = path.locationKind == VirtFS::kLocationNetwork ? StatusCode::ErrorAccessDeniedNet
                                                                 : StatusCode::ErrorAccessDenied;
            break;
        case ENOENT:
            code = StatusCode::ErrorNotFound;
            break;
        case EEXIST:
            code = StatusCode::ErrorFileAlreadyExist;
            break;
        default:
            code = StatusCode::ErrorNativeIO;
            break;
    }
    return SetStatusCode(code, std::move(cause));
}

Common::Error FioErrorDecorator::DecorateDriverLogicError(Common::Error error) const {
    return SetStatusCode(StatusCode::ErrorDriverIO, std::move(error));
}

Common::Error FioErrorDecorator::DecorateDriverFioError(int32_t driverError, const VirtFS::VfsFilePath&,
                                                        Common::Error error) const {
    StatusCode code;
    if (driverError == DMCORE_E_NOT_FOUND || (driverError == DMCORE_E_FILE_ID_MISMATCH && useFileId_)) {
        code = StatusCode::ErrorNotFound;
    } else if (driverError == DMCORE_E_ALREADY_EXISTS) {
        code = StatusCode::ErrorFileAlreadyExist;
    } else if (driverError == DMCORE_E_BLOCKED) {
        code = StatusCode::ErrorConflictWith3rdPartyAV;
    } else if (driverError == DMCORE_E_LINK_IN_PATH || driverError == DMCORE_E_FOREIGN_DIRECTORY) {
        // The driver's refusal of a restore that would write where another user chose.
        code = StatusCode::ErrorNotAllowed;
    } else {
        code = StatusCode::ErrorDriverIO;
    }
    return SetStatusCode(code, std::move(error));
}

Common::Error FioErrorDecorator::DecorateNativeLogicError(Common::Error error) const {
    return SetStatusCode(StatusCode::ErrorNativeIO, std::move(error));
}

}  // namespace Quarantine
