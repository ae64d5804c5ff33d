#include "pkzip/pipelined_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "testsupport/thrown_error.h"
#include "zip_test_support.h"

namespace {

// Collects what it is given; throws on the write it was told to fail.
class Sink : public Common::WriteStream {
public:
    Sink(std::string& out, int& flushes, int failAt) : out_(out), flushes_(flushes), failAt_(failAt) {}
    void Write(const void* data, size_t size) override {
        if (writes_++ == failAt_) {
            throw COMMON_LOGIC_ERROR("disk is full");
        }
        out_.append(static_cast<const char*>(data), size);
    }
    void Flush() override { ++flushes_; }

private:
    std::string& out_;
    int& flushes_;
    int failAt_;
    int writes_ = 0;
};

std::string Block(int index, size_t size) {
    std::string block(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        block[i] = static_cast<char>(index * 31 + i);
    }
    return block;
}

// Small data goes straight through; large data through the thread, in order, whole at Flush.
TEST(PipelinedWriteStreamTest, EveryBlockArrivesInOrderBeforeFlushReturns) {
    for (const int blocks : {3, 200}) {
        SCOPED_TRACE(blocks);
        std::string out;
        int flushes = 0;
        std::string expected;
        PkZip::PipelinedWriteStream stream(std::make_unique<Sink>(out, flushes, -1));
        for (int i = 0; i < blocks; ++i) {
            const std::string block = Block(i, 65536 - static_cast<size_t>(i % 5));
            stream.Write(block.data(), block.size());
            expected += block;
        }
        stream.Flush();
        EXPECT_EQ(flushes, 1);
        EXPECT_EQ(out, expected);
    }
}

// A failure on the thread comes back to the writer, at a later write or at Flush, and the
// stream ends cleanly with or without Flush.
TEST(PipelinedWriteStreamTest, FailureOfTheNextStreamIsThrownToTheWriter) {
    for (const bool flush : {false, true}) {
        SCOPED_TRACE(flush);
        std::string out;
        int flushes = 0;
        PkZip::PipelinedWriteStream stream(std::make_unique<Sink>(out, flushes, 20));
        const std::string block = Block(1, 65536);
        auto writeAll = [&] {
            for (int i = 0; i < 40; ++i) {
                stream.Write(block.data(), block.size());
            }
            if (flush) {
                stream.Flush();
            }
        };
        EXPECT_THROW(writeAll(), Common::Error);
        EXPECT_EQ(flushes, 0);
        EXPECT_EQ(out.size(), 20u * block.size());
    }
}

// Destroyed before Flush (an entry that is dropped): no hang, nothing flushed.
TEST(PipelinedWriteStreamTest, DestroyedWithBlocksWaiting) {
    std::string out;
    int flushes = 0;
    {
        PkZip::PipelinedWriteStream stream(std::make_unique<Sink>(out, flushes, -1));
        const std::string block = Block(2, 65536);
        for (int i = 0; i < 30; ++i) {
            stream.Write(block.data(), block.size());
        }
    }
    EXPECT_EQ(flushes, 0);
    EXPECT_LE(out.size(), 30u * 65536);
}

// Delivers `data`, notes whether it is read on other threads than its creator's and whether
// it still exists; throws "checksum mismatch" in the read that would go past `fail_at` bytes.
class Source : public Common::ReadStream {
public:
    struct Log {
        std::atomic<int> reads_elsewhere{0};
        std::atomic<bool> destroyed{false};
    };

    Source(std::string data, Log& log, size_t fail_at = std::string::npos)
        : data_(std::move(data)), log_(log), fail_at_(fail_at), caller_(std::this_thread::get_id()) {}
    ~Source() override { log_.destroyed = true; }

    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        read = 0;
        if (std::this_thread::get_id() != caller_) {
            ++log_.reads_elsewhere;
        }
        const size_t n = std::min(size, data_.size() - position_);
        if (fail_at_ != std::string::npos && position_ + n > fail_at_) {
            throw COMMON_LOGIC_ERROR("checksum mismatch");
        }
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        read = n;
        return position_ < data_.size();
    }

private:
    std::string data_;
    Log& log_;
    size_t fail_at_;
    std::thread::id caller_;
    size_t position_ = 0;
};

// XORs what passes (as decryption does) and can fail in the middle of the data.
class Transform : public Common::ReadStream {
public:
    Transform(std::unique_ptr<Common::ReadStream> source, size_t fail_at = std::string::npos)
        : source_(std::move(source)), fail_at_(fail_at) {}

    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        const bool more = source_->ReadEx(buffer, size, read);
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < read; ++i) {
            bytes[i] ^= 0x5A;
        }
        passed_ += read;
        if (passed_ >= fail_at_) {
            throw COMMON_LOGIC_ERROR("invalid block type");
        }
        return more;
    }

private:
    std::unique_ptr<Common::ReadStream> source_;
    size_t fail_at_;
    size_t passed_ = 0;
};

std::string Xored(std::string data) {
    for (char& c : data) {
        c = static_cast<char>(c ^ 0x5A);
    }
    return data;
}

std::string Data(size_t size) {
    std::string data;
    for (int i = 0; data.size() < size; ++i) {
        data += Block(i, 4099);
    }
    data.resize(size);
    return data;
}

// Reads to the end in chunks of `chunk`; `delivered` keeps what came before a failure.
std::string ReadAll(Common::ReadStream& stream, size_t chunk, std::string* delivered = nullptr) {
    std::string out;
    std::vector<char> buffer(chunk);
    bool more = true;
    while (more) {
        size_t n = 0;
        try {
            more = stream.ReadEx(buffer.data(), buffer.size(), n);
        } catch (...) {
            if (delivered != nullptr) {
                *delivered = out;
            }
            throw;
        }
        out.append(buffer.data(), n);
    }
    return out;
}

// The first `size` bytes, read in chunks of 64 KiB as a restore does.
std::string ReadPrefix(Common::ReadStream& stream, size_t size) {
    std::string out;
    std::vector<char> buffer(65536);
    while (out.size() < size) {
        size_t n = 0;
        const bool more = stream.ReadEx(buffer.data(), std::min(buffer.size(), size - out.size()), n);
        out.append(buffer.data(), n);
        if (!more) {
            break;
        }
    }
    return out;
}

// Everything in order whatever the read size; small data is read on the caller's thread only,
// and the end stays the end.
TEST(PipelinedReadStreamTest, EveryByteInOrderAndSmallDataWithoutThread) {
    const struct {
        size_t size;
        bool threaded;
    } sizes[] = {{0, false}, {1000, false}, {PkZip::kPipelineFrom, false}, {3 << 20, true}};
    for (const auto& s : sizes) {
        for (const size_t chunk : {size_t{777}, size_t{65536}, size_t{1} << 20}) {
            SCOPED_TRACE(std::to_string(s.size) + " read by " + std::to_string(chunk));
            Source::Log log;
            const std::string data = Data(s.size);
            PkZip::PipelinedReadStream stream(std::make_unique<Source>(data, log));
            EXPECT_EQ(ReadAll(stream, chunk), data);
            EXPECT_EQ(log.reads_elsewhere > 0, s.threaded);
            char byte = 0;
            size_t n = 1;
            EXPECT_FALSE(stream.ReadEx(&byte, 1, n));
            EXPECT_EQ(n, 0u);
        }
    }
}

// A failure of the source reaches the reader after the bytes before it, never as an end, and
// stays; the same for a failure in a stage between two pipelined streams.
TEST(PipelinedReadStreamTest, FailureComesAfterTheDataBeforeIt) {
    const std::string data = Data(4 << 20);
    for (const size_t fail_at : {size_t{100}, size_t{(2 << 20) + 5}, data.size() - 1}) {
        for (const bool middle : {false, true}) {
            SCOPED_TRACE(std::to_string(fail_at) + (middle ? " in the middle stage" : " in the source"));
            Source::Log log;
            std::unique_ptr<Common::ReadStream> stream;
            if (middle) {
                stream = std::make_unique<PkZip::PipelinedReadStream>(std::make_unique<Transform>(
                    std::make_unique<PkZip::PipelinedReadStream>(std::make_unique<Source>(data, log)), fail_at));
            } else {
                stream = std::make_unique<PkZip::PipelinedReadStream>(std::make_unique<Source>(data, log, fail_at));
            }
            const size_t chunk = 65536;
            std::string delivered;
            EXPECT_EQ(TestSupport::ThrownText([&] { ReadAll(*stream, chunk, &delivered); }),
                      middle ? "invalid block type" : "checksum mismatch");
            const std::string expected = middle ? Xored(data) : data;
            EXPECT_LE(delivered.size(), fail_at);
            // Lost at most: what the failing reads of the stages (128 KiB blocks) and of the
            // caller would have delivered.
            EXPECT_GE(delivered.size() + 2 * 128 * 1024 + chunk, fail_at);
            EXPECT_EQ(delivered, expected.substr(0, delivered.size()));
            std::vector<char> buffer(chunk);
            size_t n = 0;
            EXPECT_THROW(stream->ReadEx(buffer.data(), buffer.size(), n), Common::Error);
            stream.reset();
            EXPECT_TRUE(log.destroyed);
        }
    }
}

// Closed in the middle of the data (a cancelled restore): the threads end, the sources are
// destroyed, whether the threads wait for room or are still reading.
TEST(PipelinedReadStreamTest, ClosedMidStream) {
    const std::string data = Data(6 << 20);
    for (const size_t taken : {size_t{0}, PkZip::kPipelineFrom + 1, size_t{3} << 20}) {
        SCOPED_TRACE(taken);
        Source::Log log;
        {
            PkZip::PipelinedReadStream stream(std::make_unique<Transform>(
                std::make_unique<PkZip::PipelinedReadStream>(std::make_unique<Source>(data, log))));
            EXPECT_EQ(ReadPrefix(stream, taken), Xored(data.substr(0, taken)));
        }
        EXPECT_TRUE(log.destroyed);
    }
}

// Many chains of two pipelined stages read at once, some to the end, some closed early, some
// failing in the middle stage.
TEST(PipelinedReadStreamTest, ManyConcurrentChains) {
    const std::string data = Data(2 << 20);
    const std::string expected = Xored(data);
    // Chain i reads to the end, fails half-way or is closed, as i % 3 says.
    const std::vector<std::string> outcomes = PkZipTest::RunConcurrently(12, [&](int i) -> std::string {
        Source::Log log;
        const size_t fail_at = i % 3 == 1 ? data.size() / 2 : std::string::npos;
        PkZip::PipelinedReadStream stream(std::make_unique<Transform>(
            std::make_unique<PkZip::PipelinedReadStream>(std::make_unique<Source>(data, log)), fail_at));
        if (i % 3 == 2) {
            const size_t taken = PkZip::kPipelineFrom + 100000 * static_cast<size_t>(i);
            return ReadPrefix(stream, taken) == expected.substr(0, taken) ? "closed" : "wrong data";
        }
        std::string out;
        const std::string error = TestSupport::ThrownText([&] { out = ReadAll(stream, 10000 + 1000 * i); });
        return error != "no error" ? error : out == expected ? "complete" : "wrong data";
    });
    for (size_t i = 0; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i], i % 3 == 0 ? "complete" : i % 3 == 1 ? "invalid block type" : "closed") << i;
    }
}

}  // namespace
