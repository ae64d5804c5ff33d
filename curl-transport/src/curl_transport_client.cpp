/*
 * Drives HTTP jobs over one libcurl multi handle, on the thread that calls PerformAll. A new job
 * goes through Queue, which starts it at once when there is no parallel limit and puts it into
 * pending_ otherwise. Each pass of PerformAll lets libcurl move data, completes the jobs that
 * ended or stalled, moves waiting jobs into the free places and then asks the cancel check. A
 * running job's easy handle must leave the multi handle before the context's Completed, which
 * cleans that handle up.
 */
#include "curl_transport_client.h"

#include "common/error.h"
#include "download_context.h"
#include "upload_context.h"

namespace CurlTransport {

std::unique_ptr<TransportClient> CreateTransportClient(const TransportOptions& options, CancelCheck cancelCheck,
                                                       LogCallback log, LogCallback debugLog) {
    return std::make_unique<CurlTransportClient>(options, std::move(cancelCheck), std::move(log),
                                                 std::move(debugLog));
}

// The certificates are loaded before the multi handle is made, so a bundle that fails to load
// throws with no handle to clean up. The loader's messages go through Log, which needs log_ set by
// then.
CurlTransportClient::CurlTransportClient(const TransportOptions& options, CancelCheck cancelCheck,
                                         LogCallback log, LogCallback debugLog)
    : options_(options),
      cancelCheck_(std::move(cancelCheck)),
      log_(std::move(log)),
      debugLog_(std::move(debugLog)),
      certificates_(LoadTrustedCertificates(options.caBundlePath,
                                            [this](int32_t level, const std::string& text) { Log(level, text); })),
      multi_(curl_multi_init()) {}

CurlTransportClient::~CurlTransportClient() {
    // Jobs added but never performed: their handles leave the multi handle before it goes.
    for (const auto& [id, context] : running_) {
        curl_multi_remove_handle(multi_, context->GetCurlHandle());
    }
    // The contexts still in running_ clean up their easy handles only after this body, when the
    // members are destroyed.
    curl_multi_cleanup(multi_);
}

void CurlTransportClient::Log(int32_t level, const std::string& text) const {
    if (log_) {
        log_(level, text);
    }
}

void CurlTransportClient::AddUploadJob(const std::string& label, const EasyUrl::ParsedUrl& url,
                                       UploadHandler& handler) {
    auto context = std::make_shared<CurlUploadContext>(label, url, handler, Settings());
    // Warned once per client, through the context so that the line carries the label of the first
    // plain upload.
    if (url.scheme != EasyUrl::SCHEME_HTTPS && !warnedPlainUpload_) {
        warnedPlainUpload_ = true;
        context->Log(LOG_WARNING, "Upload URL is not https: samples and client identifiers travel unencrypted");
    }
    Queue(std::move(context));
}

void CurlTransportClient::AddDownloadJob(const std::string& label, const EasyUrl::ParsedUrl& url,
                                         DownloadHandler& handler) {
    Queue(std::make_shared<CurlDownloadContext>(label, url, handler, Settings()));
}

void CurlTransportClient::Queue(std::shared_ptr<CurlTransportContext> context) {
    if (options_.parallelLimit == 0) {
        Start(std::move(context));
    } else {
        pending_.push_back(std::move(context));
    }
}

void CurlTransportClient::Start(std::shared_ptr<CurlTransportContext> context) {
    const CURLMcode code = curl_multi_add_handle(multi_, context->GetCurlHandle());
    if (code != CURLM_OK) {
        throw COMMON_LOGIC_ERROR(std::string("curl_multi_add_handle failed: ") + curl_multi_strerror(code));
    }
    // The stall clock starts here, so time spent waiting in pending_ does not count against the
    // job.
    context->WatchForStall(options_, StallWatch::Clock::now());
    const int64_t id = context->Id();
    running_.emplace(id, std::move(context));
}

void CurlTransportClient::StartPending() {
    // With a limit of 2 and five jobs, two start and three wait; one completion lets the oldest
    // waiting job in. With no limit pending_ is empty and nothing happens.
    while (!pending_.empty() && running_.size() < options_.parallelLimit) {
        std::shared_ptr<CurlTransportContext> context = std::move(pending_.front());
        pending_.pop_front();
        Start(std::move(context));
    }
}

void CurlTransportClient::CompleteFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // Both values are copied out first, since the message does not survive the removal of its
        // handle.
        CURL* easy = message->easy_handle;
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(multi_, easy);
        char* privateData = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &privateData);
        const int64_t id = reinterpret_cast<CurlTransportContext*>(privateData)->Id();
        const auto found = running_.find(id);
        if (found == running_.end()) {
            continue;
        }
        const std::shared_ptr<CurlTransportContext> context = found->second;
        context->Completed(result, false);
        running_.erase(id);
    }
}

void CurlTransportClient::CompleteStalled() {
    const StallWatch::Clock::time_point now = StallWatch::Clock::now();
    for (auto it = running_.begin(); it != running_.end();) {
        const std::shared_ptr<CurlTransportContext> context = it->second;
        if (!context->HasStalled(now)) {
            ++it;
            continue;
        }
        it = running_.erase(it);
        curl_multi_remove_handle(multi_, context->GetCurlHandle());
        // Code 28 goes with the text HasStalled has just stored, which Completed prefers to
        // libcurl's own.
        context->Completed(CURLE_OPERATION_TIMEDOUT, false);
    }
}

void CurlTransportClient::CancelAll() {
    // Takes the first entry afresh each time instead of holding an iterator, so a handler that
    // adds a job from Completed does not upset the loop.
    while (!running_.empty()) {
        const std::shared_ptr<CurlTransportContext> context = running_.begin()->second;
        running_.erase(running_.begin());
        curl_multi_remove_handle(multi_, context->GetCurlHandle());
        context->Completed(CURLE_OK, true);
    }
    while (!pending_.empty()) {
        const std::shared_ptr<CurlTransportContext> context = std::move(pending_.front());
        pending_.pop_front();
        context->Completed(CURLE_OK, true);
    }
}

void CurlTransportClient::PerformAll() {
    // Jobs waiting for a place start before the first wait for the network.
    StartPending();
    for (;;) {
        int stillRunning = 0;
        const CURLMcode performed = curl_multi_perform(multi_, &stillRunning);
        if (performed != CURLM_OK) {
            Log(LOG_ERROR, "curl multi perform failed: code " + std::to_string(performed));
        }
        // Nothing to wait for when every transfer has just finished.
        if (stillRunning > 0) {
            const CURLMcode polled = curl_multi_poll(multi_, nullptr, 0, options_.pollIntervalMs, nullptr);
            if (polled != CURLM_OK) {
                Log(LOG_ERROR, "curl multi poll failed: code " + std::to_string(polled));
            }
        }
        // Finished jobs come first, so one that ended in this pass reports its own result and not
        // a stall. Waiting jobs come last, to fill the places both steps freed.
        CompleteFinished();
        CompleteStalled();
        StartPending();
        if (cancelCheck_ && cancelCheck_()) {
            CancelAll();
            return;
        }
        if (pending_.empty() && running_.empty()) {
            return;
        }
    }
}

// Only ends the wait: the run stops when cancelCheck_ returns true, so that must hold before this
// is called.
void CurlTransportClient::Cancel() { curl_multi_wakeup(multi_); }

void CurlTransportClient::PopulateX509Store(X509_STORE* store) { AddCertificatesToStore(certificates_, store); }

}  // namespace CurlTransport
