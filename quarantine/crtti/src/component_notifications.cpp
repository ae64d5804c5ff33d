/*
 * Handles two host notifications whose failures the host can learn only from its log. The
 * detection path works only while active_ is set: it converts the request, posts an upload task
 * under a fresh identifier and launches it at once. The restoration path works only while active_
 * is clear: it hashes the restored file through the driver manager and adds the result to the
 * backend's cleanset. Both methods catch everything, so the exception EvaluateHashes throws
 * without a driver ends as a log line too.
 */
#include <string>

#include "abi/dmcore.h"
#include "common/os_time.h"
#include "common/str_conv.h"
#include "common/uuid.h"
#include "quarantine/backend/quarantine_dbus_records.h"
#include "quarantine/crtti/component.h"
#include "quarantine/crtti/host_log.h"
#include "record_conversions.h"

// The two notifications host components send without asking for an answer.
namespace Quarantine {
namespace {

constexpr char DETECTION_FAILED[] = "Can't launch notification about detection: ";

std::string HexUpper(const uint8_t* bytes, size_t size) {
    std::string text;
    Common::ToHexStringUpper(text, bytes, size);
    return text;
}

}  // namespace

void QuarantineComponent::NotifyAboutDetectionWithoutQuarantine(const _PerformQuarantineRequest* request) noexcept {
    try {
        // A request that is present goes on only when upload is exactly 1. A null request gets
        // past this test and is left to ToGenerateUploadRequest.
        if (!active_ || (request && request->upload != 1)) {
            return;
        }
        const GenerateUploadRequest upload = ToGenerateUploadRequest(request);
        const std::string requestID = Common::NewUuidAsStringLower();
        const StatusResult posted = backend_->PostTaskToGenerateUpload(requestID, upload);
        // This status is a refusal rather than a breakdown, so it is logged as a warning, while
        // other failures are logged as errors.
        if (posted.status == StatusCode::ErrorNotAllowed) {
            LogToHost(logger_, CRTTI_LOG_WARNING,
                      "Skip notification about detection: " + posted.error.ToCompactString());
            return;
        }
        if (posted.status != StatusCode::Success) {
            LogError(DETECTION_FAILED + posted.error.ToCompactString());
            return;
        }
        // The identifier ties the launch to the request posted above. The completion is null
        // because nobody here waits for the outcome.
        const LaunchResult launched = backend_->LaunchTask(requestID, nullptr);
        if (launched.status != StatusCode::Success) {
            LogError(DETECTION_FAILED + launched.error.ToCompactString());
            // Nobody else knows the request: left posted, it could be launched by surprise.
            backend_->AbortPostedTask(requestID, "the upload of the detection could not be launched");
        }
    } catch (...) {
        LogError(DETECTION_FAILED + DescribeCurrentException());
    }
}

void QuarantineComponent::OnFileRestoredFromQuarantineExternally(
    const _QuarantineFileRestorationEvent* event) noexcept {
    try {
        if (active_ || !event || event->kind != QUARANTINE_FILE_RESTORED) {
            return;
        }
        const std::string path = RequiredText(event->file_path, "file path in the restoration event");
        CleansetStorageEntry entry;
        const int32_t result = EvaluateHashes(path, entry.md5, entry.sha1, entry.sha256);
        // The hash strings are filled only on DMCORE_OK, so after any other code there is nothing
        // to cache.
        if (result != DMCORE_OK) {
            LogError("Can't cache the fact that file '" + path +
                     "' is restored from quarantine: eval hashes error: " + std::to_string(result));
            return;
        }
        entry.path = path;
        entry.timestamp = Common::TimeNowUtc().seconds;
        entry.ttl = event->ttl;
        backend_->AddCleansetEntry(entry);
    } catch (...) {
        LogError("Can't cache the fact that a file is restored from quarantine: " + DescribeCurrentException());
    }
}

int32_t QuarantineComponent::EvaluateHashes(const std::string& path, std::string& md5, std::string& sha1,
                                            std::string& sha256) {
    // The driver manager's tables are gone once its interface was released at stop.
    const _QRTInitializer* driver = driverManager_ ? driverManagerInitializer_ : nullptr;
    // Every pointer used below is checked up front, close_file included, so that no file is opened
    // that could not be closed again.
    if (!driver || !driver->file_info || !driver->file_info->open_file_by_path ||
        !driver->file_info->query_file_information || !driver->files || !driver->files->close_file) {
        throw COMMON_LOGIC_ERROR("the driver manager is not available");
    }
    _QRTFileHandle* file = nullptr;
    int32_t result =
        driver->file_info->open_file_by_path(path.c_str(), DMCORE_ACCESS_READ | DMCORE_ACCESS_QUERY, &file);
    if (result != DMCORE_OK) {
        return result;
    }
    uint8_t hashes[DMCORE_INFO_HASHES_SIZE] = {};
    result = driver->file_info->query_file_information(file, DMCORE_INFO_CLASS_HASHES, hashes, sizeof hashes);
    // Closing comes before the result is examined, so a failed query does not leak the handle.
    driver->files->close_file(file);
    if (result == DMCORE_OK) {
        // The three digests lie back to back: MD5 in bytes 0 to 15, SHA-1 in 16 to 35 and SHA-256
        // in 36 to 67, 68 bytes in all. As hex they become 32, 40 and 64 characters.
        md5 = HexUpper(hashes, 16);
        sha1 = HexUpper(hashes + 16, 20);
        sha256 = HexUpper(hashes + 36, 32);
    }
    return result;
}

}  // namespace Quarantine
