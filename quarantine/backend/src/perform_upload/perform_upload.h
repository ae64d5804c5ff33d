#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/non_copyable.h"
#include "curl-transport/transport_client.h"
#include "easy-url/easy_url.h"
#include "quarantine/backend/quarantine_dbus_setup_config.h"
#include "quarantine/backend/task.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {

// Where and how samples are sent, from the setup.
struct PerformUploadSettings {
    std::string uploadsCacheDirectory;
    UploadMethod uploadMethod = UploadMethod::SHA256;
    std::string uploadURL;
    std::string statusURL;
    std::optional<int64_t> connectTimeout;
    std::optional<int64_t> transferTimeout;
    uint32_t stallSpeed = DEFAULT_UPLOAD_STALL_SPEED;
    uint32_t stallTime = DEFAULT_UPLOAD_STALL_TIME;
    std::string caBundlePath;
};

// Sends the upload artifact <uploads cache>/<archive ID>.zip to the analysis server: asks
// first whether the server has the sample, uploads only when it does not, and deletes the
// artifact whatever the outcome. The server is told `clientID`, else the client identifier
// recorded with the archive.
class PerformUploadTask : public Task {
public:
    PerformUploadTask(std::string taskID, std::string archiveID, PerformUploadSettings settings,
                      std::optional<std::string> clientID = std::nullopt);

    bool IsTaskSystemCritical() const override { return false; }
    const std::string& GetTaskID() const override { return taskID_; }
    const std::optional<std::string>& GetArchiveID() const override { return archiveIDValue_; }
    const std::string& Describe() const override;
    TaskResult Perform(TaskContext& context) override;
    // Wakes a transfer in progress; the run stops at the client's next cancel check.
    void Cancel() override;

private:
    void InitTransport(TaskContext& context);
    TaskResult PerformImpl(const Core::ArchiveInfo& record, const std::string& artifactPath,
                           TaskContext& context);

    const std::string taskID_;
    const std::string archiveID_;
    const std::optional<std::string> archiveIDValue_;
    const std::optional<std::string> clientID_;
    // Its URLs filled in for the archive once it runs.
    PerformUploadSettings settings_;
    EasyUrl::ParsedUrl parsedUploadURL_;
    EasyUrl::ParsedUrl parsedStatusURL_;
    // Guards only client_.
    std::mutex mutex_;
    std::unique_ptr<CurlTransport::TransportClient> client_;
};

class PerformUploadTaskFactory : public Common::NonCopyable {
public:
    static constexpr char TAG_ACTIVITY_NAME[] = "UPLOAD";

    explicit PerformUploadTaskFactory(PerformUploadSettings settings);

    std::unique_ptr<Task> CreateTask(const std::string& taskID, const std::string& archiveID,
                                     const std::optional<std::string>& clientID = std::nullopt) const;

private:
    const PerformUploadSettings settings_;
};

// The client identifier the server is told for the archive: `given`, else the one recorded with
// it (its entitlements' "client_id"). Throws Common::Error when there is neither.
std::string ClientIdentifier(const Core::ArchiveInfo& record, const std::optional<std::string>& given);

// The task's result for a finished transfer: the cancel error, "Remote server is
// unreachable" (with the transport's message as its detail: a refused connection, a time-out,
// a stall), Success, or "Connectivity action: ..." with the status or curl code.
std::pair<StatusCode, Common::Error> ConvertTransportCompletionToTaskResult(
    const CurlTransport::RequestCompletion& completion, TaskContext& context);

// The URL with the placeholder of the method's digest and "{client_id}" filled in. The client
// identifier comes from the archive and is percent-encoded (every byte outside RFC 3986's
// unreserved set), so that it can neither add query parameters nor change the path.
std::string PatchUploadUrl(std::string url, UploadMethod method, const std::string& clientID,
                           const Core::ArchiveInfo& record);

}  // namespace Quarantine
