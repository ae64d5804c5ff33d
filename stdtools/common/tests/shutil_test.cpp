/*
 * Checks copying between streams, whole or up to a fixed count, and reading a stream into a
 * string. Most tests use in-memory reader and writer doubles, so that the bytes and the number of
 * reads can be inspected; others go through real files or a memory file. The sizes are chosen
 * around the buffer size, where a loop is most easily off by one.
 */
#include "common/shutil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/os_file.h"
#include "testsupport/temp_dir.h"

namespace {

std::string Pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Since 251 is prime, the bytes repeat after 251 positions, which doesn't line up with the
        // power-of-two buffers. A block that is lost, doubled or swapped therefore changes the
        // text.
        text[i] = static_cast<char>(i * 7 % 251);
    }
    return text;
}

// A reader over a string that hands out at most `chunk` bytes per call and counts the calls.
class StringReader : public Common::ReadStream {
public:
    explicit StringReader(std::string text) : text_(std::move(text)) {}
    // Returns true if the request was filled completely. A short read gives false together with
    // the bytes that were left, so the caller must still use them: 10 bytes read by fours give 4,
    // 4 and then 2 with false.
    bool ReadEx(void* buffer, size_t size, size_t& read) override {
        ++calls_;
        read = std::min(size, text_.size() - offset_);
        text_.copy(static_cast<char*>(buffer), read, offset_);
        offset_ += read;
        return read == size;
    }
    int calls() const { return calls_; }

private:
    std::string text_;
    size_t offset_ = 0;
    int calls_ = 0;
};

class StringWriter : public Common::WriteStream {
public:
    void Write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
    void Flush() override {}
    std::string text;
};

TEST(CopyFileObject, CopiesFilesOfEverySizeAroundTheBuffer) {
    TestSupport::TempDir dir;
    // The sizes lie just below, at and above the 65536-byte buffer. 200000 takes three full
    // buffers and a rest of 3392 bytes.
    for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{200000}}) {
        const std::string source = dir / "source";
        const std::string target = dir / "target";
        std::ofstream(source, std::ios::binary) << Pattern(size);
        {
            // The inner block destroys both streams before the target is read back.
            Common::FileStream reader = Common::FileStream::OpenFileI(source);
            Common::FileStream writer = Common::FileStream::CreateFileIO(target);
            Common::CopyFileObject(reader, writer, 0x10000);
        }
        EXPECT_EQ(Common::ReadFileAsText(target), Pattern(size)) << size;
    }
}

TEST(CopyFileObject, GivenBufferIsUsed) {
    StringReader reader(Pattern(10));
    StringWriter writer;
    char buffer[4];
    Common::CopyFileObjectUsingGivenBuffer(reader, writer, buffer, sizeof buffer);
    EXPECT_EQ(writer.text, Pattern(10));
    // The reads give 4, 4 and 2 bytes; the short third one ends the copy without a further call.
    EXPECT_EQ(reader.calls(), 3);
    // The last read overwrote the first two places with bytes 8 and 9, which proves that the
    // caller's buffer did the work.
    EXPECT_EQ(std::string(buffer, 2), Pattern(10).substr(8));
}

TEST(CopyFixedSizeData, CopiesExactlyTheCount) {
    struct Case {
        size_t source;
        int64_t count;
        size_t buffer;
    };
    // The fields are source size, count and buffer size. For 10, 6, 4 the second read must be cut
    // to 2 bytes, or the copy would run past the count; 100, 33, 8 ends with a single byte.
    const Case cases[] = {
        {10, 6, 4}, {10, 10, 4}, {6, 6, 10}, {6, 6, 6}, {6, 0, 4}, {100, 33, 8},
    };
    for (const Case& c : cases) {
        StringReader reader(Pattern(c.source));
        StringWriter writer;
        std::vector<char> buffer(c.buffer);
        Common::CopyFixedSizeData(c.count, reader, writer, buffer.data(), buffer.size());
        EXPECT_EQ(writer.text, Pattern(c.source).substr(0, static_cast<size_t>(c.count)))
            << c.source << "/" << c.count;
    }
}

TEST(CopyFixedSizeData, ShortSourceThrowsAfterWritingWhatItHad) {
    // With 4 bytes the shortage shows in the second read, with 10 and 16 in the first.
    for (size_t buffer_size : {size_t{4}, size_t{10}, size_t{16}}) {
        StringReader reader(Pattern(6));
        StringWriter writer;
        std::vector<char> buffer(buffer_size);
        try {
            Common::CopyFixedSizeData(10, reader, writer, buffer.data(), buffer.size());
            ADD_FAILURE() << "no error with buffer " << buffer_size;
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.ToCompactString(),
                      "Failed to copy data: end of source file has been reached unexpectedly");
        }
        // The target keeps the partial data after the error.
        EXPECT_EQ(writer.text, Pattern(6));
    }
}

TEST(ReadFileObjectAsText, ConcatenatesTheChunks) {
    // 1000 is no multiple of 3, so that run ends in a short chunk, while 1024 takes everything in
    // one read.
    for (size_t chunk : {size_t{1}, size_t{3}, size_t{1024}}) {
        StringReader reader(Pattern(1000));
        EXPECT_EQ(Common::ReadFileObjectAsText(reader, chunk), Pattern(1000)) << chunk;
    }
    StringReader empty("");
    EXPECT_EQ(Common::ReadFileObjectAsText(empty, 16), "");
}

TEST(ReadFileObjectAsText, ReadsTheRestOfAMemoryFile) {
    Common::FileStream stream = Common::FileStream::CreateFileInMemory();
    stream.Write("meta text", 9);
    stream.Seek(5);
    // Reading starts at the current position, so the five bytes before it are left out.
    EXPECT_EQ(Common::ReadFileObjectAsText(stream, 1024), "text");
}

}  // namespace
