#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/stream.h"
#include "minicmn/md5.h"
#include "minicmn/sha1.h"
#include "minicmn/sha256.h"

namespace Quarantine::Core {

// Byte count and the MD5, SHA-1 and SHA-256 digests as upper-case hexadecimal text.
using HashCallback = std::function<void(uint64_t size, const std::string& md5, const std::string& sha1,
                                        const std::string& sha256)>;

// The running count and digests of data streaming through.
class DataDigests {
public:
    enum class Part { MD5, SHA1, SHA256 };

    DataDigests();
    ~DataDigests();
    DataDigests(const DataDigests&) = delete;
    DataDigests& operator=(const DataDigests&) = delete;

    void Update(const void* data, size_t size);
    // Adds a block to one digest alone; the parts of one object may run on different threads
    // at once. The count is the caller's, with Count.
    void UpdatePart(Part part, const void* data, size_t size);
    void Count(size_t size) { size_ += size; }
    // Finishes the digests (once) and hands them to the callback.
    void Finish(const HashCallback& callback);

private:
    uint64_t size_ = 0;
    bool finished_ = false;
    minicmn_MD5Context md5_;
    minicmn_SHA1Context sha1_;
    minicmn_SHA256Context sha256_;
};

// A writer that passes each block to the stream it owns and adds it to the digests; Flush
// flushes that stream and then reports the digests. Once the data is large, each of the three
// digests runs on a thread of its own over copies of the blocks, while the stream takes them
// (compressing them): the slowest of the four sets the pace. Small data starts no thread.
class HashCalcWriter : public Common::WriteStream {
public:
    HashCalcWriter(std::unique_ptr<Common::WriteStream> next, HashCallback callback);
    ~HashCalcWriter() override;

    void Write(const void* data, size_t size) override;
    void Flush() override;

private:
    std::unique_ptr<Common::WriteStream> next_;
    HashCallback callback_;
    DataDigests digests_;
    // Destroyed first: their threads use the digests.
    std::vector<std::unique_ptr<Common::WriteStream>> digesters_;
};

// A reader that adds what it delivers to the digests and reports them when the stream it
// reads from ends.
class HashCalcReader : public Common::ReadStream {
public:
    HashCalcReader(Common::ReadStream& source, HashCallback callback);

    bool ReadEx(void* buffer, size_t size, size_t& read) override;

private:
    Common::ReadStream& source_;
    HashCallback callback_;
    DataDigests digests_;
};

}  // namespace Quarantine::Core
