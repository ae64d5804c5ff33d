/*
 * Moves the work of the next stream to a second thread once enough data has been written. Write
 * calls the next stream directly at first, then copies its data into a bounded queue that Run
 * empties in order. Drain waits for the queue and joins the thread, and Flush does so before it
 * flushes the next stream. A failure in the thread is kept and rethrown to the caller from Write
 * or Drain.
 */
#include "pkzip/pipelined_stream.h"

#include <utility>

namespace PkZip {

namespace {

// Enough that a thread woken late under load still finds work, and the writer rarely waits.
constexpr size_t kMaxWaitingBlocks = 16;

}  // namespace

PipelinedWriteStream::PipelinedWriteStream(std::unique_ptr<Common::WriteStream> next) : next_(std::move(next)) {}

PipelinedWriteStream::~PipelinedWriteStream() {
    {
        // Blocks still queued are dropped, so data that matters has to be flushed or drained
        // before destruction.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    if (thread_.Joinable()) {
        thread_.Join();
    }
}

void PipelinedWriteStream::Write(const void* data, size_t size) {
    if (size == 0) {
        return;
    }
    written_ += size;
    // The block that reaches the limit is the first to go through the queue.
    if (!thread_.Joinable() && written_ < kPipelineFrom) {
        next_->Write(data, size);
        return;
    }
    if (!thread_.Joinable()) {
        thread_ = Common::CreateThread("quarantine.zip", 0, [this] { Run(); });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // A failure also ends the wait.
    changed_.wait(lock, [this] { return failure_ || queue_.size() < kMaxWaitingBlocks; });
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    std::vector<uint8_t> block;
    if (!spare_.empty()) {
        block = std::move(spare_.back());
        spare_.pop_back();
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Copied, because the caller may reuse its buffer as soon as Write returns.
    block.assign(bytes, bytes + size);
    queue_.push_back(std::move(block));
    lock.unlock();
    changed_.notify_all();
}

void PipelinedWriteStream::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // Having been stopped, the thread leaves only when nothing is queued.
        if (queue_.empty()) {
            return;
        }
        std::vector<uint8_t> block = std::move(queue_.front());
        queue_.pop_front();
        // Tells Drain that a block is still on its way although the queue may be empty.
        writing_ = true;
        lock.unlock();
        std::exception_ptr failure;
        try {
            next_->Write(block.data(), block.size());
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        writing_ = false;
        spare_.push_back(std::move(block));
        if (failure) {
            failure_ = failure;
            // Nothing may be written after a failed block; clearing the queue also lets the loop
            // end.
            queue_.clear();
            stop_ = true;
        }
        changed_.notify_all();
    }
}

void PipelinedWriteStream::Drain() {
    if (!thread_.Joinable()) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return failure_ || (queue_.empty() && !writing_); });
        stop_ = true;
    }
    changed_.notify_all();
    // After the join the thread is gone, so failure_ can be read without the lock.
    thread_.Join();
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

void PipelinedWriteStream::Flush() {
    Drain();
    next_->Flush();
}

}  // namespace PkZip
