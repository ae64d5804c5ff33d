/*
 * Carries one transfer from its libcurl options to a single RequestCompletion. The first body
 * bytes fix the status and choose the sink; later bytes go to the same sink, and Completed turns
 * libcurl's result, the status and any kept error text into the outcome. The client calls
 * WatchForStall when the job starts, HasStalled once a pass, and Completed when the handle is out
 * of the multi handle. libcurl holds the context's address for its callbacks, so the object must
 * stay in place while the handle lives.
 */
#include "transport_context.h"

#include <algorithm>
#include <atomic>

#include "common/error.h"
#include "debug_lines.h"
#include "printable_text.h"
#include "ssl_context_callback.h"

namespace CurlTransport {

namespace {

// Shared by all clients in the process, hence atomic; the first id is 1.
std::atomic<int64_t> lastContextId{0};

// curl_easy_setopt is variadic and converts nothing, so a value must already have the type libcurl
// reads: that is why callers pass 1L, casts to long and a typed null pointer.
template <typename Value>
void SetOption(CURL* easy, CURLoption option, Value value) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK) {
        throw COMMON_LOGIC_ERROR(std::string("curl_easy_setopt failed: ") + curl_easy_strerror(code));
    }
}

}  // namespace

CurlTransportContext::CurlTransportContext(const std::string& label, const EasyUrl::ParsedUrl& url,
                                           const JobSettings& settings)
    : id_(++lastContextId),
      label_(label),
      url_(url),
      loggedUrl_(EasyUrl::RedactUrl(url.fullUrl)),
      log_(settings.log),
      debugLog_(settings.debugLog) {}

CurlTransportContext::~CurlTransportContext() { ReleaseEasy(); }

// Clearing easy_ makes a second call harmless: the destructor calls this again after Completed.
void CurlTransportContext::ReleaseEasy() {
    if (easy_) {
        curl_easy_cleanup(easy_);
        easy_ = nullptr;
    }
}

void CurlTransportContext::InitEasy() {
    easy_ = curl_easy_init();
    if (!easy_) {
        throw COMMON_LOGIC_ERROR("curl_easy_init failed");
    }
}

// Needs the handle from InitEasy.
void CurlTransportContext::SetCommonOptions(const TransportOptions& options, CaStore& caStore) {
    SetOption(easy_, CURLOPT_URL, url_.fullUrl.c_str());
    SetOption(easy_, CURLOPT_WRITEFUNCTION, &CurlTransportContext::WriteCallback);
    SetOption(easy_, CURLOPT_WRITEDATA, this);
    SetOption(easy_, CURLOPT_PRIVATE, this);
    SetOption(easy_, CURLOPT_ERRORBUFFER, errorBuffer_);
    if (options.connectTimeout) {
        SetOption(easy_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(*options.connectTimeout));
    }
    if (options.transferTimeout) {
        SetOption(easy_, CURLOPT_TIMEOUT, static_cast<long>(*options.transferTimeout));
    }
    SetOption(easy_, CURLOPT_DEBUGFUNCTION, &DebugCallback);
    SetOption(easy_, CURLOPT_VERBOSE, 1L);
    SetOption(easy_, CURLOPT_DEBUGDATA, this);
    // Time-outs must not be signals: the caller's process has other threads.
    SetOption(easy_, CURLOPT_NOSIGNAL, 1L);
    if (url_.scheme == EasyUrl::SCHEME_HTTPS) {
        SetOption(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        // libcurl would load its built-in CA file before the callback: the store must hold
        // only the certificates the callback puts there.
        SetOption(easy_, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        SetOption(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        SetOption(easy_, CURLOPT_SSL_CTX_FUNCTION, &SslContextCallback);
        // libcurl keeps only this address and hands it to SslContextCallback during the handshake.
        SetOption(easy_, CURLOPT_SSL_CTX_DATA, &caStore);
    }
}

void CurlTransportContext::LogImpl(const LogCallback& callback, int32_t level, const std::string& text) const {
    if (callback) {
        callback(level, label_ + text);
    }
}

int32_t CurlTransportContext::ReadResponseCode() const {
    long status = 0;
    if (curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        return 0;
    }
    return static_cast<int32_t>(status);
}

size_t CurlTransportContext::WriteCallback(char* data, size_t size, size_t count, void* context) {
    return static_cast<CurlTransportContext*>(context)->Write(data, size * count);
}

// libcurl is C code, so no exception may leave this method. Returning fewer bytes than were
// offered makes libcurl fail the transfer with code 23. Without a sink the bytes are dropped but
// still counted as taken, so the transfer runs on to its end.
size_t CurlTransportContext::Write(const char* data, size_t size) {
    try {
        if (firstWrite_) {
            firstWrite_ = false;
            // The headers are complete once body bytes arrive, so the status is final here.
            httpStatus_ = ReadResponseCode();
            bodySink_ = BodySink(httpStatus_);
        }
        if (bodySink_ && size > 0) {
            bodySink_->Write(data, size);
        }
        return size;
    } catch (const Common::Error& error) {
        Log(LOG_ERROR, error.ToCompactString());
    } catch (const std::exception& error) {
        Log(LOG_ERROR, error.what());
    }
    return 0;
}

std::shared_ptr<Common::WriteStream> CurlTransportContext::ErrorResponseSink(int32_t status) {
    char* contentType = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_TYPE, &contentType);
    const std::string type = contentType ? PrintableText(contentType) : "<unknown>";
    Log(LOG_ERROR, "Bad HTTP response: " + std::to_string(status) + ", content-type: " + type);
    // A null sink drops the page, and the completion message stays empty.
    if (IsContentTypeHTML(type)) {
        return nullptr;
    }
    errorText_ = std::make_unique<TextWriter>(MAX_ERROR_TEXT_SIZE);
    // errorText_ remains the owner, so Completed can still read the text from it and resetting
    // bodySink_ must not free it.
    return std::shared_ptr<Common::WriteStream>(errorText_.get(), NullDeleter());
}

void CurlTransportContext::WatchForStall(const TransportOptions& options, StallWatch::Clock::time_point now) {
    // A zero in either setting would make the period's byte count 0, which any check meets, and no
    // transfer would ever stall; hence the minimum of 1.
    stallWatch_.emplace(std::max<uint32_t>(options.stallSpeed, 1), std::max<uint32_t>(options.stallTime, 1), now);
}

bool CurlTransportContext::HasStalled(StallWatch::Clock::time_point now) {
    if (!stallWatch_ || !easy_) {
        return false;
    }
    curl_off_t sent = 0;
    curl_off_t received = 0;
    curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &sent);
    curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &received);
    if (!stallWatch_->Stalled(static_cast<uint64_t>(sent) + static_cast<uint64_t>(received), now)) {
        return false;
    }
    failure_ = stallWatch_->Description();
    return true;
}

// Later calls return at once, so the handler hears of the job once.
void CurlTransportContext::Completed(CURLcode code, bool cancelled) {
    if (completed_) {
        return;
    }
    completed_ = true;
    // An answer without a body never reached the write callback.
    if (code == CURLE_OK && !cancelled && firstWrite_ && easy_) {
        httpStatus_ = ReadResponseCode();
    }
    RequestCompletion completion;
    completion.curlCode = cancelled ? 0 : code;
    completion.cancelled = cancelled;
    completion.noContentAccepted = NoContentAccepted();
    const std::string what = OutcomePrefix() + LoggedUrl();
    if (cancelled) {
        Log(LOG_WARNING, what + " has been cancelled");
    } else if (code != CURLE_OK) {
        // The most specific text wins: a failure recorded by the context, then libcurl's error
        // buffer, then the general text for the code.
        completion.message = !failure_.empty()      ? failure_
                              : errorBuffer_[0] != 0 ? PrintableText(errorBuffer_)
                                                     : curl_easy_strerror(code);
        Log(LOG_ERROR, what + " failed with curl code " + std::to_string(code) + ": " + completion.message);
    } else {
        // Set in this branch alone, so httpStatus stays 0 after a cancellation or transport
        // failure even if a status had arrived.
        completion.httpStatus = httpStatus_;
        if (IsSuccess(httpStatus_)) {
            Log(LOG_INFO, what + " completed successfully");
        } else {
            // There is no kept text when the error body was HTML or empty; the log line then ends
            // with the status code.
            completion.message = errorText_ ? errorText_->Text() : std::string();
            Log(LOG_ERROR, what + " failed with HTTP code " + std::to_string(httpStatus_) +
                               (completion.message.empty() ? "" : "; " + completion.message));
        }
    }
    // The handle and the sink are released only now, after the status and error texts were read,
    // and before the handler is told, so it finds the context's hold on them gone.
    ReleaseTransfer();
    ReleaseEasy();
    bodySink_.reset();
    NotifyHandler(completion);
}

}  // namespace CurlTransport
