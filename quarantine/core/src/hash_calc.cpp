#include "quarantine/core/hash_calc.h"

#include <utility>

#include "common/event_condvar.h"
#include "common/str_conv.h"
#include "common/thread.h"

namespace Quarantine::Core {

DataDigests::DataDigests() {
    minicmn_MD5ContextInit(&md5_);
    minicmn_SHA1ContextInit(&sha1_);
    minicmn_SHA256ContextInit(&sha256_);
}

DataDigests::~DataDigests() {
    if (!finished_) {
        minicmn_MD5ContextDiscard(&md5_);
        minicmn_SHA1ContextDiscard(&sha1_);
        minicmn_SHA256ContextDiscard(&sha256_);
    }
}

void DataDigests::Update(const void* data, size_t size) {
    Count(size);
    for (const Part part : {Part::MD5, Part::SHA1, Part::SHA256}) {
        UpdatePart(part, data, size);
    }
}

void DataDigests::UpdatePart(Part part, const void* data, size_t size) {
    switch (part) {
        case Part::MD5:
            minicmn_MD5ContextUpdate(&md5_, data, size);
            break;
        case Part::SHA1:
            minicmn_SHA1ContextUpdate(&sha1_, data, size);
            break;
        case Part::SHA256:
            minicmn_SHA256ContextUpdate(&sha256_, data, size);
            break;
    }
}

void DataDigests::Finish(const HashCallback& callback) {
    if (finished_) {
        return;
    }
    finished_ = true;
    uint8_t md5[MINICMN_MD5_DIGEST_SIZE];
    uint8_t sha1[MINICMN_SHA1_DIGEST_SIZE];
    uint8_t sha256[MINICMN_SHA256_DIGEST_SIZE];
    minicmn_MD5ContextFinal(&md5_, md5);
    minicmn_SHA1ContextFinal(&sha1_, sha1);
    minicmn_SHA256ContextFinal(&sha256_, sha256);
    std::string md5Text, sha1Text, sha256Text;
    Common::ToHexStringUpper(md5Text, md5, sizeof(md5));
    Common::ToHexStringUpper(sha1Text, sha1, sizeof(sha1));
    Common::ToHexStringUpper(sha256Text, sha256, sizeof(sha256));
    callback(size_, md5Text, sha1Text, sha256Text);
}

namespace {

// Below this much data a digest thread costs more than it saves: a batch of small files
// would start three threads per file.
constexpr size_t kParallelFrom = 256 * 1024;

}  // namespace

// Adds one block at a time to one digest on a thread of its own.
class HashCalcWriter::Worker {
public:
    Worker(DataDigests& digests, DataDigests::Part part)
        : digests_(digests), part_(part), thread_(Common::CreateThread("quarantine.hash", 0, [this] { Run(); })) {}
    ~Worker() {
        stop_ = true;
        posted_.Set();
        thread_.Join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Begin(const void* data, size_t size) {
        data_ = data;
        size_ = size;
        posted_.Set();
    }
    void End() { done_.Wait(); }

private:
    void Run() {
        for (;;) {
            posted_.Wait();
            if (stop_) {
                return;
            }
            digests_.UpdatePart(part_, data_, size_);
            done_.Set();
        }
    }

    DataDigests& digests_;
    const DataDigests::Part part_;
    // The events order every hand-over between the two threads.
    Common::Event posted_{false, false};
    Common::Event done_{false, false};
    const void* data_ = nullptr;
    size_t size_ = 0;
    bool stop_ = false;
    Common::Thread thread_;
};

HashCalcWriter::HashCalcWriter(std::unique_ptr<Common::WriteStream> next, HashCallback callback)
    : next_(std::move(next)), callback_(std::move(callback)) {}

HashCalcWriter::~HashCalcWriter() = default;

void HashCalcWriter::Write(const void* data, size_t size) {
    digests_.Count(size);
    written_ += size;
    if (workers_.empty() && written_ >= kParallelFrom) {
        for (const auto part : {DataDigests::Part::MD5, DataDigests::Part::SHA1, DataDigests::Part::SHA256}) {
            workers_.push_back(std::make_unique<Worker>(digests_, part));
        }
    }
    if (workers_.empty()) {
        next_->Write(data, size);
        for (const auto part : {DataDigests::Part::MD5, DataDigests::Part::SHA1, DataDigests::Part::SHA256}) {
            digests_.UpdatePart(part, data, size);
        }
        return;
    }
    for (const auto& worker : workers_) {
        worker->Begin(data, size);
    }
    // The block belongs to the caller again once Write returns, also when the stream fails.
    auto waitForWorkers = [this] {
        for (const auto& worker : workers_) {
            worker->End();
        }
    };
    try {
        next_->Write(data, size);
    } catch (...) {
        waitForWorkers();
        throw;
    }
    waitForWorkers();
}

void HashCalcWriter::Flush() {
    next_->Flush();
    workers_.clear();
    digests_.Finish(callback_);
}

HashCalcReader::HashCalcReader(Common::ReadStream& source, HashCallback callback)
    : source_(source), callback_(std::move(callback)) {}

bool HashCalcReader::ReadEx(void* buffer, size_t size, size_t& read) {
    const bool more = source_.ReadEx(buffer, size, read);
    digests_.Update(buffer, read);
    if (!more) {
        digests_.Finish(callback_);
    }
    return more;
}

}  // namespace Quarantine::Core
