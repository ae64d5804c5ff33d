/*
 * Declares the two handlers an upload task passes to the transport client, one for the artifact it
 * sends and one for the status text it receives. Both are job handler and stream at once, and both
 * keep the job's completion for the task to convert into its result.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/os_file.h"
#include "common/stream.h"
#include "curl-transport/transport_client.h"

namespace Quarantine {

// The upload artifact as the single part "files" / "data.zip" of the upload. The file is open
// from Open() until the job completes.
class UploadHandler : public CurlTransport::UploadHandler, public Common::SizedStream {
public:
    explicit UploadHandler(std::string artifactPath) : artifactPath_(std::move(artifactPath)) {}

    const std::string& GetFormName() override { return formName_; }
    const std::string& GetUploadFileName() override { return uploadFileName_; }
    std::shared_ptr<Common::SizedStream> Open() override;
    void Completed(const CurlTransport::RequestCompletion& completion) override;

    bool ReadEx(void* buffer, size_t size, size_t& read) override;
    int64_t GetSize() override;

    // Holds the outcome only once the job has run; before that it is a default value.
    const CurlTransport::RequestCompletion& Completion() const { return completion_; }

private:
    Common::FileStream& OpenFile();

    const std::string artifactPath_;
    const std::string formName_ = "files";
    const std::string uploadFileName_ = "data.zip";
    CurlTransport::RequestCompletion completion_;
    // Empty outside the span from Open() to Completed().
    std::optional<Common::FileStream> file_;
};

// Collects a downloaded body into a text.
class TextDownloadHandler : public CurlTransport::DownloadHandler, public Common::WriteStream {
public:
    // Keeps a reference, so the string must outlive the handler. Data is appended to whatever the
    // string already holds.
    explicit TextDownloadHandler(std::string& text) : text_(text) {}

    std::shared_ptr<Common::WriteStream> Open() override;
    void Completed(const CurlTransport::RequestCompletion& completion) override { completion_ = completion; }

    void Write(const void* data, size_t size) override;
    // Nothing to do, as Write() puts the data straight into the string.
    void Flush() override {}

    const CurlTransport::RequestCompletion& Completion() const { return completion_; }

private:
    std::string& text_;
    CurlTransport::RequestCompletion completion_;
};

}  // namespace Quarantine
