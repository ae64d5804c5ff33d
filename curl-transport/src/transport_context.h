#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ca_store.h"
#include "common/non_copyable.h"
#include "curl-transport/transport_client.h"
#include "easy-url/easy_url.h"
#include "stall_watch.h"
#include "text_writer.h"

namespace CurlTransport {

// For a shared pointer to an object that lives elsewhere.
struct NullDeleter {
    template <typename T>
    void operator()(T*) const noexcept {}
};

// What every job's context shares with the client that made it.
struct JobSettings {
    const TransportOptions& options;
    const LogCallback& log;
    const LogCallback& debugLog;
    // Handed to the TLS context callback of https jobs.
    CaStore& caStore;
};

// One job: its easy handle and what the libcurl callbacks need. Held by shared pointer; the
// easy handle's private pointer is the context itself.
class CurlTransportContext : public Common::NonCopyable {
public:
    CurlTransportContext(const std::string& label, const EasyUrl::ParsedUrl& url, const JobSettings& settings);
    virtual ~CurlTransportContext();

    int64_t Id() const { return id_; }
    CURL* GetCurlHandle() const { return easy_; }

    // Ends the job: logs the outcome, frees the transfer and tells the handler, once.
    void Completed(CURLcode code, bool cancelled);

    // WatchForStall when the transfer starts; HasStalled on every pass of the client's loop
    // after that: true once the transfer has stalled, and the completion's message then says so.
    void WatchForStall(const TransportOptions& options, StallWatch::Clock::time_point now);
    bool HasStalled(StallWatch::Clock::time_point now);

    // Through the client's callbacks, with the job's label in front.
    void Log(int32_t level, const std::string& text) const { LogImpl(log_, level, text); }
    void DebugLog(int32_t level, const std::string& text) const { LogImpl(debugLog_, level, text); }

protected:
    void InitEasy();
    // The options every job sets, from CURLOPT_URL on.
    void SetCommonOptions(const TransportOptions& options, CaStore& caStore);
    // The URL fit for the log.
    const std::string& LoggedUrl() const { return loggedUrl_; }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* context);

    // For an unacceptable answer: logs it and collects its body as the error text, unless it
    // is an HTML page.
    std::shared_ptr<Common::WriteStream> ErrorResponseSink(int32_t status);

private:
    // Where the body of an answer with `status` goes: the handler's stream, none (discarded),
    // or this context's error text.
    virtual std::shared_ptr<Common::WriteStream> BodySink(int32_t status) = 0;
    // The first words of the completion lines ("Request for URL ").
    virtual const char* OutcomePrefix() const = 0;
    virtual bool IsSuccess(int32_t status) const = 0;
    virtual bool NoContentAccepted() const = 0;
    // Frees what the transfer needs beyond the easy handle and drops the body source.
    virtual void ReleaseTransfer() {}
    virtual void NotifyHandler(const RequestCompletion& completion) = 0;

    size_t Write(const char* data, size_t size);
    void LogImpl(const LogCallback& callback, int32_t level, const std::string& text) const;
    int32_t ReadResponseCode() const;
    void ReleaseEasy();

protected:
    // Set by a callback that fails the transfer on purpose: the completion's message.
    std::string failure_;

private:
    // The error text of an unacceptable answer.
    std::unique_ptr<TextWriter> errorText_;
    // What the body is written to: the error text (not owned) or the handler's stream.
    std::shared_ptr<Common::WriteStream> bodySink_;
    const int64_t id_;
    const std::string label_;
    const EasyUrl::ParsedUrl url_;
    const std::string loggedUrl_;
    const LogCallback log_;
    const LogCallback debugLog_;
    CURL* easy_ = nullptr;
    char errorBuffer_[CURL_ERROR_SIZE] = {};
    bool firstWrite_ = true;
    int32_t httpStatus_ = 0;
    bool completed_ = false;
    std::optional<StallWatch> stallWatch_;
};

}  // namespace CurlTransport
