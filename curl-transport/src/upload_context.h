#pragma once

#include "transport_context.h"

namespace CurlTransport {

// A multipart/form-data POST of one part: the handler's stream, with its field name and file
// name. 200 and 204 are success; the body of a success is discarded.
class CurlUploadContext : public CurlTransportContext {
public:
    // Opens the handler's stream and sets the transfer up.
    CurlUploadContext(const std::string& label, const EasyUrl::ParsedUrl& url, UploadHandler& handler,
                      const JobSettings& settings);

    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* context);

private:
    std::shared_ptr<Common::WriteStream> BodySink(int32_t status) override;
    const char* OutcomePrefix() const override { return "Request for URL "; }
    bool IsSuccess(int32_t status) const override { return status == 200 || status == 204; }
    bool NoContentAccepted() const override { return true; }
    void ReleaseTransfer() override;
    void NotifyHandler(const RequestCompletion& completion) override { handler_.Completed(completion); }

    size_t Read(char* buffer, size_t size);

    UploadHandler& handler_;
    // Owned here, so that a constructor that throws frees them too.
    std::unique_ptr<curl_mime, decltype(&curl_mime_free)> mime_{nullptr, &curl_mime_free};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers_{nullptr, &curl_slist_free_all};
    std::shared_ptr<Common::SizedStream> bodySource_;
};

}  // namespace CurlTransport
