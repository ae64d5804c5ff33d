#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/non_copyable.h"
#include "common/stream.h"
#include "easy-url/easy_url.h"

// A small batch HTTP(S) client over libcurl's multi interface. Create one client, add jobs,
// then call PerformAll, which drives every job on the calling thread. libcurl must have been
// initialized for the process (curl_global_init) before a client is created.
namespace CurlTransport {

// Levels of both log callbacks.
constexpr int32_t LOG_DEBUG = -1;
constexpr int32_t LOG_INFO = 0;
constexpr int32_t LOG_WARNING = 1;
constexpr int32_t LOG_ERROR = 2;

// Most bytes of an error response kept for RequestCompletion::message.
constexpr size_t MAX_ERROR_TEXT_SIZE = 1024;
// Default of TransportOptions::downloadSizeLimit.
constexpr uint64_t DEFAULT_DOWNLOAD_SIZE_LIMIT = 64 * 1024;
// Defaults of TransportOptions::stallSpeed and stallTime.
constexpr uint32_t DEFAULT_STALL_SPEED = 100;
constexpr uint32_t DEFAULT_STALL_TIME = 60;
constexpr int32_t DEFAULT_POLL_INTERVAL_MS = 1000;

using LogCallback = std::function<void(int32_t level, const std::string& text)>;
// Polled once per pass of PerformAll (at least once a poll interval); true stops the run.
using CancelCheck = std::function<bool()>;

struct TransportOptions {
    // Seconds; when absent, libcurl's default for the connection and no limit for the whole
    // transfer.
    std::optional<int64_t> connectTimeout;
    std::optional<int64_t> transferTimeout;
    // Most jobs running at once; 0: no limit, every job starts when it is added.
    uint32_t parallelLimit = 0;
    // PEM file of the trusted roots, used alone; empty means the system's roots
    // (Http::EnumSystemCACertificates).
    std::string caBundlePath;
    // Longest body a download may write to its handler's stream; a longer one fails the job
    // (curl code 23, the message says so). 0: no limit.
    uint64_t downloadSizeLimit = DEFAULT_DOWNLOAD_SIZE_LIMIT;
    // Whatever the time-outs, a job that moves fewer than stallSpeed bytes a second (sent and
    // received, from its start, connection and TLS handshake included) for stallTime seconds
    // fails with curl code 28 and a message that says it stalled. 0 counts as 1.
    uint32_t stallSpeed = DEFAULT_STALL_SPEED;
    uint32_t stallTime = DEFAULT_STALL_TIME;
    // Longest wait of one pass for the network, in milliseconds: the cancel check and the
    // stall watch run once a pass, so this is how late they may be (Cancel wakes it at once).
    int32_t pollIntervalMs = DEFAULT_POLL_INTERVAL_MS;
};

// How a job ended, handed once to its handler.
struct RequestCompletion {
    // libcurl's CURLcode; 0 when the transfer completed or the job was cancelled.
    int32_t curlCode = 0;
    // The server's status; 0 when cancelled or failed at the transport level.
    int32_t httpStatus = 0;
    bool cancelled = false;
    // Set on upload completions: 204 counts as success as well as 200.
    bool noContentAccepted = false;
    // libcurl's error text after a transport failure, the start of the response body
    // (MAX_ERROR_TEXT_SIZE bytes, control characters replaced, "..." when cut) after an
    // unacceptable status with a non-HTML body; empty otherwise.
    std::string message;
};

// Owned by the caller; must outlive PerformAll. Completed must not throw.
class UploadHandler : public Common::NonCopyable {
public:
    virtual ~UploadHandler() = default;
    // Field name and file name of the single multipart/form-data part.
    virtual const std::string& GetFormName() = 0;
    virtual const std::string& GetUploadFileName() = 0;
    // The body, GetSize() bytes; called once, by AddUploadJob (which lets its error through).
    virtual std::shared_ptr<Common::SizedStream> Open() = 0;
    virtual void Completed(const RequestCompletion& completion) = 0;
};

class DownloadHandler : public Common::NonCopyable {
public:
    virtual ~DownloadHandler() = default;
    // Receives the body of a 200 answer; called when its first bytes arrive, so not at all
    // for an empty body.
    virtual std::shared_ptr<Common::WriteStream> Open() = 0;
    virtual void Completed(const RequestCompletion& completion) = 0;
};

class TransportClient : public Common::NonCopyable {
public:
    virtual ~TransportClient() = default;
    // A multipart/form-data POST of the handler's stream; success is 200 or 204. `label` starts
    // every message the job logs (end it with a blank).
    virtual void AddUploadJob(const std::string& label, const EasyUrl::ParsedUrl& url,
                              UploadHandler& handler) = 0;
    // A GET; success is 200.
    virtual void AddDownloadJob(const std::string& label, const EasyUrl::ParsedUrl& url,
                                DownloadHandler& handler) = 0;
    // Runs every job added so far; each handler's Completed has been called when it returns.
    // Transport failures, bad statuses and cancellation reach the handlers, never a throw.
    virtual void PerformAll() = 0;
    // Wakes a PerformAll waiting for the network, so that it polls the cancel check at once.
    // The only operation that may be called from another thread.
    virtual void Cancel() = 0;
};

// Loads the trusted roots (logging where they came from). Throws Common::Error when a
// configured CA bundle cannot be read whole (missing, unreadable, or holding a broken
// certificate): the client never falls back to wider trust.
std::unique_ptr<TransportClient> CreateTransportClient(const TransportOptions& options, CancelCheck cancelCheck,
                                                       LogCallback log, LogCallback debugLog);

// True for the libcurl codes 6, 7, 28, 55 and 56: host not resolved, could not connect,
// timed out, send error, receive error.
bool IsRetriableNetworkError(int32_t curlCode);

// A Content-Type value with a ';'-separated piece equal to "text/html" (case and blanks count).
bool IsContentTypeHTML(const std::string& contentType);

}  // namespace CurlTransport
