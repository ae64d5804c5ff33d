/*
 * Holds the state of a run: waiting and running jobs around one multi handle, with the callbacks
 * and certificates they share. The client is also the CaStore from which its jobs' TLS connections
 * fill their stores, so it must outlive their handles.
 */
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "ca_store.h"
#include "curl-transport/transport_client.h"
#include "transport_context.h"

namespace CurlTransport {

// Runs the jobs on the caller's thread; see TransportClient.
class CurlTransportClient : public TransportClient, public CaStore {
public:
    CurlTransportClient(const TransportOptions& options, CancelCheck cancelCheck, LogCallback log,
                        LogCallback debugLog);
    ~CurlTransportClient() override;

    void AddUploadJob(const std::string& label, const EasyUrl::ParsedUrl& url, UploadHandler& handler) override;
    void AddDownloadJob(const std::string& label, const EasyUrl::ParsedUrl& url,
                        DownloadHandler& handler) override;
    void PerformAll() override;
    void Cancel() override;

    void PopulateX509Store(X509_STORE* store) override;

private:
    JobSettings Settings() { return JobSettings{options_, log_, debugLog_, *this}; }
    void Log(int32_t level, const std::string& text) const;
    void Queue(std::shared_ptr<CurlTransportContext> context);
    void Start(std::shared_ptr<CurlTransportContext> context);
    void StartPending();
    void CompleteFinished();
    void CompleteStalled();
    void CancelAll();

    const TransportOptions options_;
    const CancelCheck cancelCheck_;
    const LogCallback log_;
    const LogCallback debugLog_;
    // Must stay declared after log_ and before multi_: the constructor's initializers run in this
    // order.
    Http::CertificateList certificates_;
    CURLM* multi_ = nullptr;
    // Jobs held back by the parallel limit, oldest first; unused when the limit is 0.
    std::deque<std::shared_ptr<CurlTransportContext>> pending_;
    // Started jobs by context id, their easy handles added to multi_.
    std::map<int64_t, std::shared_ptr<CurlTransportContext>> running_;
    bool warnedPlainUpload_ = false;
};

}  // namespace CurlTransport
