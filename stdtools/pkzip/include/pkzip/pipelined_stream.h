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

// Data below this size goes through a pipelined stream without a thread: small entries never
// pay for one.
constexpr uint64_t kPipelineFrom = 512 * 1024;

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

// Reads `source` ahead on a thread of its own once the data is large, so that the work
// below this stream (reading and the authentication code, or decryption and inflate) overlaps
// with the work of its reader. A few blocks wait at most. A failure of `source` is thrown by
// the read that reaches it, after every byte read before it was delivered; the stream ends
// only after `source` ended, so that its checks at the end are passed first.
class PipelinedReadStream : public Common::ReadStream {
public:
    explicit PipelinedReadStream(std::unique_ptr<Common::ReadStream> source);
    // Stops the thread (after the read it is in, if any); what it read ahead is dropped.
    ~PipelinedReadStream() override;

    bool ReadEx(void* buffer, size_t size, size_t& read) override;

private:
    void Run();
    // Copies what is queued into `buffer` from `read` on; called with the lock held.
    void TakeQueued(uint8_t* buffer, size_t size, size_t& read);

    std::unique_ptr<Common::ReadStream> source_;
    // Read by the reader itself before the thread starts.
    uint64_t read_directly_ = 0;
    bool ended_ = false;
    std::mutex mutex_;
    // Each side wakes the other only when a few blocks are ready for it or the data ended, so
    // that a handover rarely costs a system call.
    std::condition_variable filled_;
    std::condition_variable drained_;
    bool reader_waiting_ = false;
    bool thread_waiting_ = false;
    std::deque<std::vector<uint8_t>> queue_;
    // Bytes of the first queued block already delivered.
    size_t front_taken_ = 0;
    std::vector<std::vector<uint8_t>> spare_;
    // The queue holds the rest of the data.
    bool source_ended_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;
    Common::Thread thread_;
};

}  // namespace PkZip
