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
    ~CurlUploadContext() override;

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
    curl_mime* mime_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::shared_ptr<Common::SizedStream> bodySource_;
};

}  // namespace CurlTransport
