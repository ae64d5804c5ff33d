/*
 * Sends the body of a 200 answer to the handler's stream, and the body of other answers to the
 * base's error text. The constructor only logs and sets up the easy handle; BodySink opens the
 * handler's stream at the first write callback. LimitedWriter stands before that stream, and its
 * exception is caught in the base's Write, which fails the transfer.
 */
#include "download_context.h"

#include "common/error.h"

namespace CurlTransport {

namespace {

// Passes the body on and fails once more than `limit` bytes came.
class LimitedWriter : public Common::WriteStream {
public:
    LimitedWriter(std::shared_ptr<Common::WriteStream> next, uint64_t limit, std::string& failure)
        : next_(std::move(next)), limit_(limit), failure_(failure) {}

    void Write(const void* data, size_t size) override {
        // Counted before anything is passed on, so the block that crosses the limit is dropped
        // whole: with a limit of 10, blocks of 6 and 5 bytes deliver 6. A limit of 0 means none.
        written_ += size;
        if (limit_ != 0 && written_ > limit_) {
            // This is the base's failure_, which Completed prefers to libcurl's own error text.
            failure_ = "Response body is larger than " + std::to_string(limit_) + " bytes";
            throw COMMON_LOGIC_ERROR(failure_);
        }
        next_->Write(data, size);
    }
    void Flush() override { next_->Flush(); }

private:
    const std::shared_ptr<Common::WriteStream> next_;
    const uint64_t limit_;
    std::string& failure_;
    uint64_t written_ = 0;
};

}  // namespace

CurlDownloadContext::CurlDownloadContext(const std::string& label, const EasyUrl::ParsedUrl& url,
                                         DownloadHandler& handler, const JobSettings& settings)
    : CurlTransportContext(label, url, settings), handler_(handler), sizeLimit_(settings.options.downloadSizeLimit) {
    Log(LOG_INFO, "URL to query: " + LoggedUrl());
    InitEasy();
    SetCommonOptions(settings.options, settings.caStore);
}

std::shared_ptr<Common::WriteStream> CurlDownloadContext::BodySink(int32_t status) {
    if (!IsSuccess(status)) {
        return ErrorResponseSink(status);
    }
    std::shared_ptr<Common::WriteStream> stream = handler_.Open();
    if (!stream) {
        throw COMMON_LOGIC_ERROR("Download handler gave no stream");
    }
    return std::make_shared<LimitedWriter>(std::move(stream), sizeLimit_, failure_);
}

}  // namespace CurlTransport
