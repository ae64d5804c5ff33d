#include "pkzip/pipelined_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/error.h"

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

}  // namespace
