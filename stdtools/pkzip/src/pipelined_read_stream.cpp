/*
 * Reads a source ahead on a second thread, so that producing the data and using it can overlap.
 * The first bytes are read directly in the caller's thread; past a threshold ReadEx starts Run,
 * and from then on only that thread touches the source. Run passes filled blocks through a bounded
 * queue, and TakeQueued copies them out and hands the emptied blocks back for reuse. The queue,
 * the spare blocks and the end and failure marks are guarded by one mutex.
 */
#include <algorithm>
#include <cstring>
#include <utility>

#include "pkzip/pipelined_stream.h"

namespace PkZip {

namespace {

// Large enough that handing a block over costs little against the work on it.
constexpr size_t kBlockSize = 128 * 1024;
// A thread woken late under load still finds work; the memory stays at about 1 MiB a stage.
constexpr size_t kMaxWaitingBlocks = 8;
// Each side is woken with half the queue to work on.
constexpr size_t kWakeAt = kMaxWaitingBlocks / 2;

}  // namespace

PipelinedReadStream::PipelinedReadStream(std::unique_ptr<Common::ReadStream> source) : source_(std::move(source)) {}

PipelinedReadStream::~PipelinedReadStream() {
    {
        // The thread waits only on drained_, so setting stop_ and waking it there is enough. A
        // read already under way has to finish before the join returns.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    drained_.notify_all();
    if (thread_.Joinable()) {
        thread_.Join();
    }
}

void PipelinedReadStream::Run() {
    std::vector<uint8_t> block;
    for (;;) {
        std::exception_ptr failure;
        size_t got = 0;
        bool more = false;
        // The source is read without the lock, so the reader can empty the queue meanwhile.
        try {
            block.resize(kBlockSize);
            more = source_->ReadEx(block.data(), block.size(), got);
            block.resize(got);
        } catch (...) {
            failure = std::current_exception();
        }
        const bool last = failure || !more;
        bool wake = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            thread_waiting_ = true;
            drained_.wait(lock, [this] { return stop_ || queue_.size() < kMaxWaitingBlocks; });
            thread_waiting_ = false;
            if (stop_) {
                return;
            }
            // Empty blocks are not queued, so a queue that isn't empty means there are bytes left.
            if (failure) {
                failure_ = failure;
            } else if (got > 0) {
                queue_.push_back(std::move(block));
            }
            source_ended_ = !more;
            // With blocks of 128 KiB a waiting reader is woken at four of them, or at once when no
            // more will come.
            wake = reader_waiting_ && (last || queue_.size() >= kWakeAt);
            block.clear();
            if (!spare_.empty()) {
                // Reusing a spent block saves an allocation.
                block = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (wake) {
            filled_.notify_one();
        }
        if (last) {
            return;
        }
    }
}

void PipelinedReadStream::TakeQueued(uint8_t* buffer, size_t size, size_t& read) {
    while (read < size && !queue_.empty()) {
        std::vector<uint8_t>& front = queue_.front();
        const size_t n = std::min(size - read, front.size() - front_taken_);
        std::memcpy(buffer + read, front.data() + front_taken_, n);
        read += n;
        front_taken_ += n;
        // Only a fully used block leaves the queue; front_taken_ remembers how far a partly used
        // one was read.
        if (front_taken_ == front.size()) {
            spare_.push_back(std::move(front));
            queue_.pop_front();
            front_taken_ = 0;
        }
    }
}

bool PipelinedReadStream::ReadEx(void* buffer, size_t size, size_t& read) {
    read = 0;
    if (ended_) {
        return false;
    }
    if (!thread_.Joinable()) {
        // Short streams end before this limit and never pay for a thread.
        if (read_directly_ < kPipelineFrom) {
            const bool more = source_->ReadEx(buffer, size, read);
            read_directly_ += read;
            ended_ = !more;
            return more;
        }
        thread_ = Common::CreateThread("zip.read", 0, [this] { Run(); });
    }
    auto* bytes = static_cast<uint8_t*>(buffer);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (queue_.empty() && !source_ended_ && !failure_) {
            reader_waiting_ = true;
            // This wait matches the wake condition in Run; the end or a failure must break it too,
            // as four blocks may never gather.
            filled_.wait(lock, [this] { return queue_.size() >= kWakeAt || source_ended_ || failure_; });
            reader_waiting_ = false;
        }
        TakeQueued(bytes, size, read);
        // A thread held up by a full queue sleeps on until half of it is free, which saves
        // switching threads for each block.
        if (thread_waiting_ && queue_.size() <= kWakeAt) {
            drained_.notify_one();
        }
        // TakeQueued stops with blocks left only when the buffer is full.
        if (!queue_.empty()) {
            return true;
        }
        // Tested before source_ended_, because a failed read sets both and would otherwise pass
        // for a normal end. Blocks read before the failure are taken first.
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        if (source_ended_) {
            ended_ = true;
            return false;
        }
        if (read == size) {
            return true;
        }
    }
}

}  // namespace PkZip
