/*
 * Checks that HashCalcWriter passes data on unchanged and reports digests that match it, for many
 * reused blocks, for no data and for a stream that fails. Each writer feeds a Sink that appends to
 * a string, and reports through a callback that fills a Digests; Flush is called before the
 * digests are read.
 */
#include "quarantine/core/hash_calc.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/error.h"

namespace {

using namespace Quarantine::Core;

struct Digests {
    uint64_t size = 0;
    std::string md5, sha1, sha256;
    int calls = 0;
};

// The callback keeps a reference, so the Digests must outlive the writer. The new value is built
// before it is assigned, so the call count carries over.
HashCallback Into(Digests& out) {
    return [&out](uint64_t size, const std::string& md5, const std::string& sha1, const std::string& sha256) {
        out = {size, md5, sha1, sha256, out.calls + 1};
    };
}

// Collects what it is given; throws on the write it was told to fail.
class Sink : public Common::WriteStream {
public:
    explicit Sink(std::string& out, int failAt = -1) : out_(out), failAt_(failAt) {}
    void Write(const void* data, size_t size) override {
        // Counting starts at 0, so failAt 3 lets three writes through and fails the fourth, while
        // the default -1 is never met.
        if (writes_++ == failAt_) {
            throw COMMON_LOGIC_ERROR("disk is full");
        }
        out_.append(static_cast<const char*>(data), size);
    }
    void Flush() override {}

private:
    std::string& out_;
    int failAt_;
    int writes_ = 0;
};

TEST(HashCalcWriterTest, DigestsOfReusedBlocksMatchTheDataPassedOn) {
    std::string passed;
    Digests viaWriter;
    HashCalcWriter writer(std::make_unique<Sink>(passed), Into(viaWriter));
    // The caller refills one buffer for every block, as the copy loops do.
    std::string buffer(65536, '\0');
    for (int block = 0; block < 200; ++block) {
        for (size_t i = 0; i < buffer.size(); ++i) {
            // The pattern shifts with the block number, so hashing a buffer after its refill would
            // give wrong digests.
            buffer[i] = static_cast<char>(block * 131 + i * 7);
        }
        // Lengths cycle through 65536, 65535 and 65534, so block ends drift away from 64 KiB
        // boundaries.
        writer.Write(buffer.data(), buffer.size() - static_cast<size_t>(block % 3));
    }
    writer.Flush();

    Digests direct;
    DataDigests reference;
    reference.Update(passed.data(), passed.size());
    reference.Finish(Into(direct));
    EXPECT_EQ(viaWriter.calls, 1);
    EXPECT_EQ(viaWriter.size, passed.size());
    EXPECT_EQ(viaWriter.md5, direct.md5);
    EXPECT_EQ(viaWriter.sha1, direct.sha1);
    EXPECT_EQ(viaWriter.sha256, direct.sha256);
}

TEST(HashCalcWriterTest, EmptyDataHasTheDigestsOfNothing) {
    std::string passed;
    Digests digests;
    HashCalcWriter writer(std::make_unique<Sink>(passed), Into(digests));
    writer.Flush();
    EXPECT_EQ(digests.size, 0u);
    EXPECT_EQ(digests.md5, "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(digests.sha1, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(digests.sha256, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(HashCalcWriterTest, FailingStreamStopsTheWriterCleanly) {
    // Small blocks stay on the caller's thread; large ones have the digest threads running.
    for (const size_t blockSize : {size_t{4096}, size_t{1} << 17}) {
        SCOPED_TRACE(blockSize);
        std::string passed;
        Digests digests;
        {
            HashCalcWriter writer(std::make_unique<Sink>(passed, 3), Into(digests));
            const std::string block(blockSize, 'x');
            for (int i = 0; i < 3; ++i) {
                writer.Write(block.data(), block.size());
            }
            EXPECT_THROW(writer.Write(block.data(), block.size()), Common::Error);
        }
        // Checked after the writer's destruction, so its destructor must not report digests of
        // incomplete data either.
        EXPECT_EQ(digests.calls, 0);
        EXPECT_EQ(passed.size(), 3u * blockSize);
    }
}

}  // namespace
