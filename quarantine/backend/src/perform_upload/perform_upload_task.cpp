/*
 * Runs one sample upload from start to end: the record is read from the artifact, both URLs are
 * filled in and parsed, a transport client is built, and the server is queried before the sample
 * is sent. A step that fails with a Common::Error is turned into the task's result in Perform, so
 * the client is released and the artifact deleted on those paths too. The mutex covers the client
 * pointer where it is set, cancelled and released, since Cancel may arrive while a transfer is
 * running. A task object serves a single run, because that run overwrites its URL templates and
 * removes its artifact.
 */
#include <string>
#include <utility>

#include "common/error.h"
#include "log_levels.h"
#include "common/os_path.h"
#include "json-utils/json_utils.h"
#include "perform_upload/perform_upload.h"
#include "perform_upload/upload_handlers.h"

namespace Quarantine {
namespace {

// An empty base is taken as a failed parse; `what` only names the URL in the error, as in "Got
// invalid status URL: ...".
EasyUrl::ParsedUrl ParseServerUrl(const std::string& url, const std::string& what) {
    EasyUrl::ParseOptions options;
    options.defaultPort = true;
    options.defaultScheme = true;
    options.scheme = EasyUrl::SCHEME_HTTP;
    EasyUrl::ParsedUrl parsed = EasyUrl::ParseUrlEx(url, options, "");
    if (parsed.base.empty()) {
        // The URL may carry a user name and password.
        throw COMMON_LOGIC_ERROR("Got invalid " + what + " URL: " + EasyUrl::RedactUrl(url));
    }
    return parsed;
}

}  // namespace

// A given identifier is returned as it is, without looking at the record's entitlements.
std::string ClientIdentifier(const Core::ArchiveInfo& record, const std::optional<std::string>& given) {
    if (given) {
        return *given;
    }
    try {
        const std::string clientID =
            JsonUtils::JsonParser("archive info entitlements", record.entitlements).AsString("client_id");
        // This throw lands in the catch below, so an empty identifier is reported like a parser
        // error: the outer "not ready" error with the cause as its sub-error.
        if (clientID.empty()) {
            throw COMMON_LOGIC_ERROR("Got empty ClientID");
        }
        return clientID;
    } catch (const Common::Error& error) {
        throw COMMON_LOGIC_ERROR("ClientID for upload is not ready").AddSubError(error);
    }
}

// Members are initialised in declaration order, so archiveID_ must stay declared before
// archiveIDValue_, which copies it; the parameter has been moved from by then.
PerformUploadTask::PerformUploadTask(std::string taskID, std::string archiveID,
                                     PerformUploadSettings settings, std::optional<std::string> clientID)
    : taskID_(std::move(taskID)),
      archiveID_(std::move(archiveID)),
      archiveIDValue_(archiveID_),
      clientID_(std::move(clientID)),
      settings_(std::move(settings)) {}

const std::string& PerformUploadTask::Describe() const {
    // Static because a reference is returned, which must outlive the call.
    static const std::string name = PerformUploadTaskFactory::TAG_ACTIVITY_NAME;
    return name;
}

TaskResult PerformUploadTask::Perform(TaskContext& context) {
    TaskResult result{StatusCode::ErrorInternal, COMMON_LOGIC_ERROR("Unknown")};
    std::optional<std::string> artifactPath;
    try {
        // Set before the archive is read, so that an unreadable archive or a missing client
        // identifier still leads to the deletion below.
        artifactPath = Common::OsPathJoin(settings_.uploadsCacheDirectory, archiveID_ + ".zip");
        const Core::ArchiveInfo record = Core::ReadArchiveInfo(*artifactPath);
        const std::string clientID = ClientIdentifier(record, clientID_);
        // Overwrites only this task's copy of the settings; the factory's templates keep their
        // placeholders for the next task.
        settings_.uploadURL = PatchUploadUrl(settings_.uploadURL, settings_.uploadMethod, clientID, record);
        settings_.statusURL = PatchUploadUrl(settings_.statusURL, settings_.uploadMethod, clientID, record);
        parsedUploadURL_ = ParseServerUrl(settings_.uploadURL, "upload");
        parsedStatusURL_ = ParseServerUrl(settings_.statusURL, "status");
        InitTransport(context);
        result = PerformImpl(record, *artifactPath, context);
    } catch (const Common::Error& error) {
        result = {GetStatusCode(error), error};
    }
    {
        // The client's callbacks refer to `context`, so it is dropped before the run returns.
        // Under the lock, a concurrent Cancel finds either a live client or null.
        std::lock_guard<std::mutex> lock(mutex_);
        client_.reset();
    }
    if (artifactPath) {
        // A failed deletion is only logged and does not change the result of the upload.
        try {
            Common::DeleteFileIfExist(*artifactPath);
            context.Log(LOG_INFO, "Deleted upload artifact '" + *artifactPath + "'");
        } catch (const Common::Error& error) {
            context.Log(LOG_ERROR, COMMON_LOGIC_ERROR("Can't delete upload artifact '" + *artifactPath + "'")
                                       .AddSubError(error)
                                       .ToCompactString());
        }
    }
    return result;
}

void PerformUploadTask::Cancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is no client before InitTransport or after the run; a cancel that comes early is seen
    // through the IsCanceled callback instead. Holding the lock during the call keeps Perform from
    // destroying the client meanwhile.
    if (client_) {
        client_->Cancel();
    }
}

void PerformUploadTask::InitTransport(TaskContext& context) {
    CurlTransport::TransportOptions options;
    options.connectTimeout = settings_.connectTimeout;
    options.transferTimeout = settings_.transferTimeout;
    options.stallSpeed = settings_.stallSpeed;
    options.stallTime = settings_.stallTime;
    options.parallelLimit = 0;
    options.caBundlePath = settings_.caBundlePath;
    const CurlTransport::LogCallback log = [&context](int32_t level, const std::string& text) {
        context.Log(level, text);
    };
    // Built outside the lock, which is then held just for the move into client_.
    std::unique_ptr<CurlTransport::TransportClient> client = CurlTransport::CreateTransportClient(
        options, [&context]() { return context.IsCanceled(); }, log, log);
    std::lock_guard<std::mutex> lock(mutex_);
    client_ = std::move(client);
}

TaskResult PerformUploadTask::PerformImpl(const Core::ArchiveInfo& record, const std::string& artifactPath,
                                          TaskContext& context) {
    std::string status;
    TextDownloadHandler statusHandler(status);
    client_->AddDownloadJob("[status " + record.file + "] ", parsedStatusURL_, statusHandler);
    // client_ is used here without the lock: only the running task changes the pointer, and
    // holding the mutex through a transfer would keep Cancel waiting until it ended.
    client_->PerformAll();
    const auto queried = ConvertTransportCompletionToTaskResult(statusHandler.Completion(), context);
    if (queried.first != StatusCode::Success) {
        return {queried.first, queried.second};
    }
    context.Log(LOG_INFO, "Sample status: " + status);
    // A reply of {"exists": false} goes on to the upload, while {"exists": true} ends the task
    // with ErrorNotAllowed and nothing is sent. A reply that can't be parsed ends it as well.
    bool exists = false;
    try {
        exists = JsonUtils::JsonParser("remote sample status", status).AsBool("exists");
    } catch (const Common::Error& error) {
        return {StatusCode::ErrorInternal, error};
    }
    if (exists) {
        return {StatusCode::ErrorNotAllowed, COMMON_LOGIC_ERROR("Sample is unwanted")};
    }
    UploadHandler uploadHandler(artifactPath);
    client_->AddUploadJob("[upload " + record.file + "] ", parsedUploadURL_, uploadHandler);
    client_->PerformAll();
    const auto uploaded = ConvertTransportCompletionToTaskResult(uploadHandler.Completion(), context);
    return {uploaded.first, uploaded.second};
}

PerformUploadTaskFactory::PerformUploadTaskFactory(PerformUploadSettings settings) : settings_(std::move(settings)) {}

std::unique_ptr<Task> PerformUploadTaskFactory::CreateTask(const std::string& taskID,
                                                           const std::string& archiveID,
                                                           const std::optional<std::string>& clientID) const {
    return std::make_unique<PerformUploadTask>(taskID, archiveID, settings_, clientID);
}

}  // namespace Quarantine
