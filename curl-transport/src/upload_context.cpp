/*
 * Builds a one-part multipart upload and feeds it from the handler's stream while libcurl sends
 * it. The constructor opens the stream first, since the part needs its size, then makes the easy
 * handle, the part and the headers, and last sets the common options. During the transfer libcurl
 * pulls the body through ReadCallback, and an answer's body goes through BodySink. The base's
 * Completed calls ReleaseTransfer when the job ends.
 */
#include "upload_context.h"

#include "common/error.h"

namespace CurlTransport {

namespace {

void Check(CURLcode code, const char* what) {
    if (code != CURLE_OK) {
        throw COMMON_LOGIC_ERROR(std::string(what) + " failed: " + curl_easy_strerror(code));
    }
}

}  // namespace

CurlUploadContext::CurlUploadContext(const std::string& label, const EasyUrl::ParsedUrl& url,
                                     UploadHandler& handler, const JobSettings& settings)
    : CurlTransportContext(label, url, settings), handler_(handler) {
    Log(LOG_INFO, "URL to upload: " + LoggedUrl());
    bodySource_ = handler_.Open();
    if (!bodySource_) {
        throw COMMON_LOGIC_ERROR("Upload handler gave no stream");
    }
    InitEasy();
    mime_.reset(curl_mime_init(GetCurlHandle()));
    curl_mimepart* part = mime_ ? curl_mime_addpart(mime_.get()) : nullptr;
    if (!part) {
        throw COMMON_LOGIC_ERROR("curl_mime_addpart failed");
    }
    // libcurl gets neither a seek nor a free function: it cannot rewind the body, and the stream
    // stays owned by bodySource_. `this` comes back as the callback's context.
    Check(curl_mime_data_cb(part, bodySource_->GetSize(), &CurlUploadContext::ReadCallback, nullptr, nullptr, this),
          "curl_mime_data_cb");
    // libcurl copies both names, so the strings need not outlive these calls.
    Check(curl_mime_name(part, handler_.GetFormName().c_str()), "curl_mime_name");
    Check(curl_mime_filename(part, handler_.GetUploadFileName().c_str()), "curl_mime_filename");
    // No 100-continue handshake: the body follows the headers at once.
    headers_.reset(curl_slist_append(nullptr, "Expect:"));
    if (!headers_) {
        throw COMMON_LOGIC_ERROR("curl_slist_append failed");
    }
    // libcurl copies neither the header list nor the mime structure, so both stay in members until
    // the transfer is over.
    Check(curl_easy_setopt(GetCurlHandle(), CURLOPT_HTTPHEADER, headers_.get()), "CURLOPT_HTTPHEADER");
    Check(curl_easy_setopt(GetCurlHandle(), CURLOPT_MIMEPOST, mime_.get()), "CURLOPT_MIMEPOST");
    SetCommonOptions(settings.options, settings.caStore);
}

void CurlUploadContext::ReleaseTransfer() {
    // The easy handle only points at them: the base frees it after this, and never uses them.
    mime_.reset();
    headers_.reset();
    // Read uses the stream without a null check, so the transfer must have ended by now.
    bodySource_.reset();
}

std::shared_ptr<Common::WriteStream> CurlUploadContext::BodySink(int32_t status) {
    if (IsSuccess(status)) {
        // With no sink the base's Write accepts the body and drops it.
        return nullptr;
    }
    return ErrorResponseSink(status);
}

size_t CurlUploadContext::ReadCallback(char* buffer, size_t size, size_t count, void* context) {
    return static_cast<CurlUploadContext*>(context)->Read(buffer, size * count);
}

size_t CurlUploadContext::Read(char* buffer, size_t size) {
    try {
        size_t delivered = 0;
        bodySource_->ReadEx(buffer, size, delivered);
        // 0 tells libcurl that the body is complete.
        return delivered;
    } catch (const Common::Error& error) {
        Log(LOG_ERROR, error.ToCompactString());
    } catch (const std::exception& error) {
        Log(LOG_ERROR, error.what());
    }
    // An error must not return 0, which would pass for the end of the body. This value aborts the
    // transfer; the cause goes to the log, while the completion carries libcurl's text, as
    // failure_ is not set here.
    return CURL_READFUNC_ABORT;
}

}  // namespace CurlTransport
