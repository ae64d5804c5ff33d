/*
 * Exercises FileStream on disk files, /dev/full and memory buffers: reading to the end, seeking,
 * sharing between copies, use through each stream interface, and the errors thrown. Thrown runs a
 * call and hands back its Common::Error, whose compact text and StreamIO number are then compared.
 * Tests on disk files take their paths from the fixture's temporary directory and often check the
 * outcome with ReadFile, independently of the stream under test.
 */
#include "common/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common_test_support.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

using CommonTest::PosixText;
using CommonTest::Thrown;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// An error without the field gives nullopt, which equals no number, so a missing code cannot pass
// for a code of 0.
std::optional<uint64_t> StreamIo(const Common::Error& error) {
    uint64_t value = 0;
    return Common::LookupErrorUint64Field(error, "StreamIO", value) ? std::optional<uint64_t>(value)
                                                                    : std::nullopt;
}

// GoogleTest builds a new fixture object for each test, so each one has a TempDir of its own.
class FileStreamTest : public ::testing::Test {
protected:
    TestSupport::TempDir dir_;
};

TEST_F(FileStreamTest, ReadExReturnsFalseOnlyAtTheEnd) {
    struct Case {
        size_t file_size;
        std::vector<std::pair<bool, size_t>> reads;
    };
    // In reads of 4, a file of 10 bytes gives 4, 4 and 2, and the short read itself reports the
    // end. With 8 bytes the second read is full and still answers true, so the end shows only in a
    // third read that delivers 0 bytes.
    const Case cases[] = {
        {10, {{true, 4}, {true, 4}, {false, 2}}},
        {8, {{true, 4}, {true, 4}, {false, 0}}},
    };
    for (const Case& c : cases) {
        const std::string path = dir_ / "data";
        WriteFile(path, std::string(c.file_size, 'x'));
        Common::FileStream stream = Common::FileStream::OpenFileI(path);
        for (const auto& [more, count] : c.reads) {
            char buffer[4];
            // No read into 4 bytes can deliver 99, so a count that was never stored shows up, even
            // where 0 is expected.
            size_t read = 99;
            EXPECT_EQ(stream.ReadEx(buffer, sizeof buffer, read), more);
            EXPECT_EQ(read, count);
        }
    }
}

TEST_F(FileStreamTest, ReadIsExactAndThrowsEof) {
    const std::string path = dir_ / "data";
    WriteFile(path, "0123456789");
    Common::FileStream stream = Common::FileStream::OpenFileI(path);
    EXPECT_EQ(stream.Seek(8), 8);
    char buffer[4];
    // Only 2 of the 4 bytes asked for are left after position 8.
    const Common::Error error = Thrown([&] { stream.Read(buffer, sizeof buffer); });
    EXPECT_EQ(error.ToCompactString(), "EOF");
    EXPECT_EQ(StreamIo(error), 3u);
}

TEST_F(FileStreamTest, CloseClosesForEveryCopyAndThrowsOnFailure) {
    const std::string path = dir_ / "data";
    WriteFile(path, "abc");
    Common::FileStream stream = Common::FileStream::OpenFileI(path);
    Common::FileStream copy = stream;
    // The descriptor number is kept in user_data. It is taken before Close so that fcntl can ask
    // the system afterwards whether it is still open.
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(stream.Get()->user_data));
    stream.Close();
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    // The copy shares the stream that was just closed, so closing again must fail. The wording is
    // left open; only the code is fixed.
    const Common::Error error = Thrown([&] { copy.Close(); });
    EXPECT_NE(error.ToCompactString(), "");
    EXPECT_EQ(StreamIo(error), 2u);
}

TEST_F(FileStreamTest, GetSizeKeepsThePosition) {
    const std::string path = dir_ / "data";
    WriteFile(path, "0123456789");
    Common::FileStream stream = Common::FileStream::OpenFileI(path);
    // 10 - 7 = 3. SeekRel(0) below moves nothing and so reads back the position that GetSize has
    // to preserve.
    EXPECT_EQ(stream.SeekEnd(-7), 3);
    EXPECT_EQ(stream.GetSize(), 10);
    EXPECT_EQ(stream.SeekRel(0), 3);
    stream.Rewind();
    // The result is 2 only if Rewind went back to 0; from the old position it would be 5.
    EXPECT_EQ(stream.SeekRel(2), 2);
}

TEST_F(FileStreamTest, AppendStreamOnlyWrites) {
    const std::string path = dir_ / "log";
    WriteFile(path, "a");
    Common::FileStream stream = Common::FileStream::OpenFileForAppend(path, true);
    stream.Write("bc", 2);
    char buffer[1];
    size_t read = 0;
    // Operations that an append stream refuses, with the name each puts in its message: both reads
    // report READ, and Rewind reports SEEK.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { stream.GetSize(); }, "SIZE"},       {[&] { stream.Flush(); }, "FLUSH"},
        {[&] { stream.Read(buffer, 1); }, "READ"}, {[&] { stream.ReadEx(buffer, 1, read); }, "READ"},
        {[&] { stream.Truncate(0); }, "TRUNCATE"}, {[&] { stream.Rewind(); }, "SEEK"},
    };
    for (const auto& [call, name] : cases) {
        const Common::Error error = Thrown(call);
        EXPECT_EQ(error.ToCompactString(), std::string("unsupported stream operation: ") + name);
        EXPECT_EQ(StreamIo(error), 1u);
    }
    // The write went behind the existing "a", and the refused Truncate(0) removed nothing.
    EXPECT_EQ(ReadFile(path), "abc");
}

TEST_F(FileStreamTest, OpenFailureCarriesTheStreamCodeInItsDetails) {
    const std::string missing = dir_ / "missing";
    Common::Error error = Thrown([&] { Common::FileStream::OpenFileI(missing); });
    EXPECT_EQ(error.ToCompactString(),
              "cannot open file for reading: '" + missing + "'; " + PosixText(ENOENT));
    EXPECT_EQ(StreamIo(error), 8u);

    // Here the parent directory is missing, so even a call that creates the file fails with
    // ENOENT.
    const std::string below_missing = dir_ / "missing/file";
    error = Thrown([&] { Common::FileStream::CreateFileIO(below_missing); });
    EXPECT_EQ(error.ToCompactString(),
              "cannot open/create file for writting: '" + below_missing + "'; " + PosixText(ENOENT));
    EXPECT_EQ(StreamIo(error), 8u);
}

// /dev/full is a Linux device that opens normally and fails writes with ENOSPC, which gives a full
// disk without filling one.
TEST(FileStream, FullDeviceIsDiskFull) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "/dev/full is not available";
    }
    Common::FileStream stream = Common::FileStream::OpenFileIO("/dev/full");
    const Common::Error error = Thrown([&] { stream.Write("abc", 3); });
    EXPECT_EQ(error.ToCompactString(), PosixText(ENOSPC));
    EXPECT_EQ(StreamIo(error), 4u);
}

TEST_F(FileStreamTest, CopiesShareOneStream) {
    const std::string path = dir_ / "data";
    WriteFile(path, "0123456789");
    // Held by pointer so that the original can be destroyed halfway through while the copy goes on
    // using the stream.
    auto original = std::make_unique<Common::FileStream>(Common::FileStream::OpenFileI(path));
    Common::FileStream copy(*original);
    EXPECT_EQ(minicmn_DataModelRefCount(&copy.Get()->header), 2);
    char buffer[2];
    original->Read(buffer, 2);
    original.reset();
    EXPECT_EQ(minicmn_DataModelRefCount(&copy.Get()->header), 1);
    // The position moved with the shared stream.
    copy.Read(buffer, 2);
    EXPECT_EQ(std::string(buffer, 2), "23");

    Common::FileStream other = Common::FileStream::CreateFileInMemory();
    minicmn_Stream* const memory = other.Get();
    // Assignment lets go of the memory stream and adds a reference to the shared one, so the count
    // goes from 1 to 2.
    other = copy;
    EXPECT_EQ(other.Get(), copy.Get());
    EXPECT_NE(other.Get(), memory);
    EXPECT_EQ(minicmn_DataModelRefCount(&copy.Get()->header), 2);
    Common::FileStream& self = other;  // through a reference: compilers warn of a plain self-assignment
    other = self;
    // Self-assignment must neither add nor drop a reference.
    EXPECT_EQ(minicmn_DataModelRefCount(&copy.Get()->header), 2);
}

TEST_F(FileStreamTest, OneObjectServesEveryInterface) {
    const std::string path = dir_ / "data";
    Common::FileStream stream = Common::FileStream::CreateFileIO(path);
    // The four interface references name the same object and therefore share one position.
    // Truncate(4) cuts "hello" to "hell", and Rewind makes the reader start at its first byte.
    Common::WriteStream& writer = stream;
    writer.Write("hello", 5);
    writer.Flush();
    Common::StreamObject& object = stream;
    object.Truncate(4);
    object.Rewind();
    Common::SizedStream& sized = stream;
    EXPECT_EQ(sized.GetSize(), 4);
    Common::ReadStream& reader = stream;
    char buffer[8];
    size_t read = 0;
    // 8 bytes are asked for and 4 are there, so the end is met in this very call: false, with a
    // count of 4.
    EXPECT_FALSE(reader.ReadEx(buffer, sizeof buffer, read));
    EXPECT_EQ(std::string(buffer, read), "hell");
    EXPECT_EQ(ReadFile(path), "hell");

    // OpenFileIO keeps the content, so an "o" written at the end restores "hello".
    Common::FileStream kept = Common::FileStream::OpenFileIO(path);
    kept.SeekEnd(0);
    kept.Write("o", 1);
    EXPECT_EQ(ReadFile(path), "hello");
    // The returned stream is dropped at once; creating it is enough to empty the existing file.
    Common::FileStream::CreateFileIO(path);
    EXPECT_EQ(ReadFile(path), "");
}

TEST(FileStream, MemoryFileRoundTrips) {
    Common::FileStream stream = Common::FileStream::CreateFileInMemory();
    stream.Write("abc", 3);
    EXPECT_EQ(stream.GetSize(), 3);
    stream.Rewind();
    char buffer[3];
    stream.Read(buffer, 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    // 4 lies beyond the 3 bytes held. The message also gives the position, which the read above
    // left at 3.
    const Common::Error error = Thrown([&] { stream.Seek(4); });
    EXPECT_EQ(error.ToCompactString(), "SEEK: invalid offset: 4, stream size: 3, stream ptr: 3");
    EXPECT_EQ(StreamIo(error), 5u);
}

TEST(FileStream, MemoryFileOnAGivenBufferWritesIntoIt) {
    Common::SizedBuffer buffer(2, "ab");
    {
        // The stream works on the bytes of the given buffer from position 0, so "X" replaces "a"
        // and "b" stays. The block ends the stream before the buffer is examined.
        Common::FileStream stream = Common::FileStream::CreateFileInMemory(buffer.handle());
        stream.Write("X", 1);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.get()), buffer.size()), "Xb");
}

TEST_F(FileStreamTest, WholeFileReads) {
    const std::string path = dir_ / "data";
    // The explicit length carries the zero byte along; without it the string would end at "bin".
    const std::string content("bin\0ary", 7);
    WriteFile(path, content);
    EXPECT_EQ(Common::ReadFileAsText(path), content);
    const Common::SizedBuffer buffer = Common::ReadBinaryFile(path);
    EXPECT_EQ(buffer, Common::SizedBuffer(content.size(), content.data()));
    // An empty file is no error: it reads as an empty string and as a buffer that holds nothing.
    WriteFile(path, "");
    EXPECT_EQ(Common::ReadFileAsText(path), "");
    EXPECT_TRUE(Common::ReadBinaryFile(path).empty());

    const std::string missing = dir_ / "missing";
    const Common::Error error = Thrown([&] { Common::ReadFileAsText(missing); });
    EXPECT_EQ(error.ToCompactString(),
              "cannot open file for reading: '" + missing + "'; " + PosixText(ENOENT));
}

}  // namespace
