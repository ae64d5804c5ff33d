#pragma once

#include "transport_context.h"

namespace CurlTransport {

// A GET whose 200 body goes to the handler's stream, up to the options' size limit.
class CurlDownloadContext : public CurlTransportContext {
public:
    CurlDownloadContext(const std::string& label, const EasyUrl::ParsedUrl& url, DownloadHandler& handler,
                        const JobSettings& settings);

private:
    std::shared_ptr<Common::WriteStream> BodySink(int32_t status) override;
    const char* OutcomePrefix() const override { return "Transfer for URL "; }
    bool IsSuccess(int32_t status) const override { return status == 200; }
    bool NoContentAccepted() const override { return false; }
    void NotifyHandler(const RequestCompletion& completion) override { handler_.Completed(completion); }

    DownloadHandler& handler_;
    const uint64_t sizeLimit_;
};

}  // namespace CurlTransport
