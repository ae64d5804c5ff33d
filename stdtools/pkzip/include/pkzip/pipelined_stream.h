#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "common/stream.h"
#include "common/thread.h"

namespace PkZip {

// Passes the blocks written on to `next` on a thread of its own once the data is large, so
// that the work before this stream and after it (deflate and encryption, or the digests)
// overlap. A few copied blocks wait at most. A failure of `next` is thrown by the next
// Write or by Flush; Flush returns once `next` has everything and is flushed.
class PipelinedWriteStream : public Common::WriteStream {
public:
    explicit PipelinedWriteStream(std::unique_ptr<Common::WriteStream> next);
    // Blocks that did not reach `next` yet are dropped.
    ~PipelinedWriteStream() override;

    void Write(const void* data, size_t size) override;
    void Flush() override;

private:
    void Run();
    // Waits until `next` took every queued block and ends the thread; throws its failure.
    void Drain();

    std::unique_ptr<Common::WriteStream> next_;
    uint64_t written_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> queue_;
    std::vector<std::vector<uint8_t>> spare_;
    bool writing_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    Common::Thread thread_;
};

}  // namespace PkZip
