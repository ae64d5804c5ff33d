/*
 * Bounded streams over entry data: StreamWindow cuts a byte range out of the archive file, and
 * StoredStream passes an unpacked entry through from its source.
 */
#include "zip_read_streams.h"

#include <algorithm>

#include "zip_format.h"

namespace PkZip {

StreamWindow::StreamWindow(const std::string& path, int64_t offset, uint64_t length)
    : file_(Common::FileStream::OpenFileI(path)), length_(length) {
    file_.Seek(offset);
}

bool StreamWindow::ReadEx(void* buffer, size_t size, size_t& read) {
    read = 0;
    const uint64_t left = length_ - consumed_;
    if (left == 0) {
        return false;
    }
    const bool more = file_.ReadEx(buffer, static_cast<size_t>(std::min<uint64_t>(size, left)), read);
    consumed_ += read;
    // False can come together with the last bytes: a window of 10 read 8 at a time gives 8 and
    // true, then 2 and false.
    return more && consumed_ < length_;
}

StoredStream::StoredStream(std::unique_ptr<Common::ReadStream> source, uint64_t data_length,
                           uint64_t uncompressed_size)
    : source_(std::move(source)), data_length_(data_length), uncompressed_size_(uncompressed_size) {}

int64_t StoredStream::GetSize() { return SizeForCaller(uncompressed_size_); }

bool StoredStream::ReadEx(void* buffer, size_t size, size_t& read) {
    read = 0;
    const uint64_t left = data_length_ - consumed_;
    if (left == 0) {
        // The source is asked once with nothing to read, so that it can end (and check what it
        // must) even when it never reported its end.
        if (!source_ended_) {
            // Set before the call, so that the source is not asked again even if it throws.
            source_ended_ = true;
            size_t none = 0;
            source_->ReadEx(buffer, 0, none);
        }
        return false;
    }
    const bool more = source_->ReadEx(buffer, static_cast<size_t>(std::min<uint64_t>(size, left)), read);
    // A source that reports its end along with the last data is spared the extra empty read.
    source_ended_ = !more;
    consumed_ += read;
    return more && consumed_ < data_length_;
}

}  // namespace PkZip
