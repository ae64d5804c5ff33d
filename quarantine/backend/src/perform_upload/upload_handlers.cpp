/*
 * Connects the transport's jobs to a file being sent and a string being filled. Each handler acts
 * as its own stream, and Open() returns a non-owning pointer to it, so the handler must outlive
 * the job.
 */
#include "perform_upload/upload_handlers.h"

#include "common/error.h"

namespace Quarantine {
namespace {

// The handlers hand themselves out; the job never owns them.
struct NullDeleter {
    template <typename T>
    void operator()(T*) const {}
};

}  // namespace

std::shared_ptr<Common::SizedStream> UploadHandler::Open() {
    // Opening again replaces the earlier stream, so a repeated job reads from the start.
    file_ = Common::FileStream::OpenFileI(artifactPath_);
    return std::shared_ptr<Common::SizedStream>(this, NullDeleter());
}

void UploadHandler::Completed(const CurlTransport::RequestCompletion& completion) {
    // Closes the artifact before the task goes on to delete it.
    file_.reset();
    completion_ = completion;
}

Common::FileStream& UploadHandler::OpenFile() {
    // Guards reads and size queries made before Open() or after Completed().
    if (!file_) {
        throw COMMON_LOGIC_ERROR("Upload artifact '" + artifactPath_ + "' is not open");
    }
    return *file_;
}

bool UploadHandler::ReadEx(void* buffer, size_t size, size_t& read) { return OpenFile().ReadEx(buffer, size, read); }

int64_t UploadHandler::GetSize() { return OpenFile().GetSize(); }

std::shared_ptr<Common::WriteStream> TextDownloadHandler::Open() {
    return std::shared_ptr<Common::WriteStream>(this, NullDeleter());
}

void TextDownloadHandler::Write(const void* data, size_t size) {
    text_.append(static_cast<const char*>(data), size);
}

}  // namespace Quarantine
