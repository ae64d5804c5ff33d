/*
 * Exercises in-memory streams through the generic minicmn_Stream calls: the growable kind, which
 * may share a buffer it is given, and the read-only view over the caller's bytes. Tests on plain
 * content start from MemoryFileWith, which writes the text and so leaves the position at its end;
 * they seek before they read or overwrite. Content rewinds and reads through to the end, so it
 * moves the position as well. Failures are checked by return code and by what ErrorSlot received,
 * mostly the compact message and sometimes the I/O code kept in the error.
 */
#include "minicmn/memfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "stream_test_support.h"

namespace {

using StreamTest::ErrorSlot;
using StreamTest::Position;
using StreamTest::StreamHandle;
using StreamTest::StreamIo;

// With no buffer given, a null pointer reaches the create call and the stream starts empty. The
// raw pointer goes straight into a StreamHandle, so the tests need no explicit release.
StreamHandle NewMemoryFile(minicmn_SizedBuffer* buffer = nullptr) {
    minicmn_Stream* stream = nullptr;
    EXPECT_EQ(minicmn_CreateFileInMemory(buffer, &stream), 0);
    return StreamHandle(stream);
}

// A memory file holding `content`, positioned at its end.
StreamHandle MemoryFileWith(const std::string& content) {
    StreamHandle stream = NewMemoryFile();
    ErrorSlot error;
    EXPECT_EQ(minicmn_StreamWrite(stream.get(), content.data(), content.size(), error.Out()),
              MINICMN_STREAM_OK);
    return stream;
}

// The size starts at -1, so a call that leaves it unset cannot pass for an empty stream.
int64_t Size(minicmn_Stream* stream) {
    int64_t size = -1;
    ErrorSlot error;
    EXPECT_EQ(minicmn_StreamGetSize(stream, &size, error.Out()), MINICMN_STREAM_OK);
    return size;
}

// Reads the stream from its first byte whatever the position was, and leaves the position at the
// end. A caller that wants to write in the middle afterwards has to seek again.
std::string Content(minicmn_Stream* stream) {
    ErrorSlot error;
    EXPECT_EQ(minicmn_StreamRewind(stream, error.Out()), MINICMN_STREAM_OK);
    // The string is sized to the stream exactly, so the read below asks for no byte past the end
    // and must return OK rather than EOF. For an empty stream it is a read of zero bytes.
    std::string content(static_cast<size_t>(Size(stream)), '\0');
    EXPECT_EQ(minicmn_StreamRead(stream, content.data(), content.size(), error.Out()), MINICMN_STREAM_OK);
    return content;
}

// Valid positions run from 0 to the size inclusive, so with ten bytes position 10 is accepted and
// 11 is not. Each kind of seek has its own origin, but the resulting position must fall in this
// same range.
TEST(MemoryFile, SeeksStayWithinTheContent) {
    enum Kind { kSeek, kSeekRel, kSeekEnd };
    struct Case {
        Kind kind;
        int64_t start;  // position before the call
        int64_t argument;
        int64_t expected;  // new position, or -1 when rejected
        // Null in the rows that succeed, where the message is not looked at.
        const char* message;
    };
    // The message quotes the argument as passed, not the computed position: a relative seek by 7
    // from 4 would land on 11, and the text says 7. The INT64_MAX row guards the range check
    // itself, since 4 + INT64_MAX does not fit in 64 bits and a wrapped sum would be negative.
    // INT64_MIN likewise has no positive counterpart, so a check must not negate it.
    const Case cases[] = {
        {kSeek, 3, 10, 10, nullptr},
        {kSeek, 3, 0, 0, nullptr},
        {kSeek, 3, 11, -1, "SEEK: invalid offset: 11, stream size: 10, stream ptr: 3"},
        {kSeek, 3, -1, -1, "SEEK: invalid offset: -1, stream size: 10, stream ptr: 3"},
        {kSeekRel, 4, 6, 10, nullptr},
        {kSeekRel, 4, -4, 0, nullptr},
        {kSeekRel, 4, 7, -1, "SEEK/REL: invalid offset: 7, stream size: 10, stream ptr: 4"},
        {kSeekRel, 4, -5, -1, "SEEK/REL: invalid offset: -5, stream size: 10, stream ptr: 4"},
        {kSeekRel, 4, INT64_MAX, -1,
         "SEEK/REL: invalid offset: 9223372036854775807, stream size: 10, stream ptr: 4"},
        {kSeekEnd, 2, 0, 10, nullptr},
        {kSeekEnd, 2, -10, 0, nullptr},
        {kSeekEnd, 2, 1, -1, "SEEK/END: invalid offset: 1, stream size: 10, stream ptr: 2"},
        {kSeekEnd, 2, -11, -1, "SEEK/END: invalid offset: -11, stream size: 10, stream ptr: 2"},
        {kSeekEnd, 2, INT64_MIN, -1,
         "SEEK/END: invalid offset: -9223372036854775808, stream size: 10, stream ptr: 2"},
    };
    for (const Case& c : cases) {
        // A fresh stream for each row keeps one case from depending on where the last one left the
        // position.
        StreamHandle stream = MemoryFileWith("0123456789");
        ErrorSlot error;
        // The new position is optional: null is passed where the caller does not need it.
        ASSERT_EQ(minicmn_StreamSeek(stream.get(), c.start, nullptr, error.Out()), MINICMN_STREAM_OK);
        int64_t position = -1;
        int code = 0;
        switch (c.kind) {
            case kSeek:
                code = minicmn_StreamSeek(stream.get(), c.argument, &position, error.Out());
                break;
            case kSeekRel:
                code = minicmn_StreamSeekRel(stream.get(), c.argument, &position, error.Out());
                break;
            case kSeekEnd:
                code = minicmn_StreamSeekEnd(stream.get(), c.argument, &position, error.Out());
                break;
        }
        if (c.expected >= 0) {
            EXPECT_EQ(code, MINICMN_STREAM_OK) << error.Compact();
            EXPECT_EQ(position, c.expected);
            EXPECT_EQ(Position(stream.get()), c.expected);
        } else {
            EXPECT_EQ(code, MINICMN_STREAM_SEEK_FAILED);
            EXPECT_EQ(error.Compact(), c.message);
            EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_SEEK_FAILED);
            EXPECT_EQ(Position(stream.get()), c.start) << "a rejected seek must not move";
        }
    }
}

// Truncation accepts a length from 0 to the current size and never extends the stream. The
// position moves only when it would otherwise lie beyond the new end.
TEST(MemoryFile, TruncateOnlyShrinksAndPullsThePositionBack) {
    StreamHandle stream = MemoryFileWith("0123456789");
    ErrorSlot error;
    EXPECT_EQ(minicmn_StreamTruncate(stream.get(), 11, error.Out()), MINICMN_STREAM_WRITE_FAILED);
    // The position shown is 10 because MemoryFileWith has just written ten bytes and nothing has
    // moved it since.
    EXPECT_EQ(error.Compact(), "TRUNCATE: invalid argument: 11, stream size: 10, stream ptr: 10");
    EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_WRITE_FAILED);
    EXPECT_EQ(minicmn_StreamTruncate(stream.get(), -1, error.Out()), MINICMN_STREAM_WRITE_FAILED);

    // Position 8 lies outside the four bytes that remain, so the truncation pulls it back to 4.
    ASSERT_EQ(minicmn_StreamSeek(stream.get(), 8, nullptr, error.Out()), MINICMN_STREAM_OK);
    ASSERT_EQ(minicmn_StreamTruncate(stream.get(), 4, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(Position(stream.get()), 4);
    EXPECT_EQ(Size(stream.get()), 4);
    // Here position 1 is still inside the two bytes that remain and has to stay where it is.
    ASSERT_EQ(minicmn_StreamSeek(stream.get(), 1, nullptr, error.Out()), MINICMN_STREAM_OK);
    ASSERT_EQ(minicmn_StreamTruncate(stream.get(), 2, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(Position(stream.get()), 1);

    EXPECT_EQ(Content(stream.get()), "01");
    ASSERT_EQ(minicmn_StreamTruncate(stream.get(), 0, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(Size(stream.get()), 0);
}

TEST(MemoryFile, WritesOverwriteAndGrow) {
    StreamHandle stream = MemoryFileWith("01234567");
    ErrorSlot error;
    // From position 6 of 8, four bytes replace "67" and add two more, so both position and size
    // end at 10.
    ASSERT_EQ(minicmn_StreamSeek(stream.get(), 6, nullptr, error.Out()), MINICMN_STREAM_OK);
    ASSERT_EQ(minicmn_StreamWrite(stream.get(), "abcd", 4, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(Position(stream.get()), 10);
    EXPECT_EQ(Size(stream.get()), 10);
    EXPECT_EQ(Content(stream.get()), "012345abcd");
    // Content left the position at the end; without this seek the "X" would be appended instead of
    // replacing the "1".
    ASSERT_EQ(minicmn_StreamSeek(stream.get(), 1, nullptr, error.Out()), MINICMN_STREAM_OK);
    ASSERT_EQ(minicmn_StreamWrite(stream.get(), "X", 1, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(Content(stream.get()), "0X2345abcd");
    EXPECT_EQ(minicmn_StreamFlush(stream.get(), error.Out()), MINICMN_STREAM_OK);
}

TEST(MemoryFile, ReadsDeliverWhatIsLeftThenEof) {
    StreamHandle stream = MemoryFileWith("0123456789");
    ErrorSlot error;
    ASSERT_EQ(minicmn_StreamSeek(stream.get(), 4, nullptr, error.Out()), MINICMN_STREAM_OK);
    char buffer[8];
    size_t read = 0;
    // Six bytes are left and four are asked for, so the request is met in full and there is no EOF
    // yet.
    EXPECT_EQ(minicmn_StreamReadEx(stream.get(), buffer, 4, &read, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(std::string(buffer, read), "4567");
    // Only two bytes remain for a request of four. They are delivered together with the EOF code,
    // so a caller must use the count even when the result is not OK.
    EXPECT_EQ(minicmn_StreamReadEx(stream.get(), buffer, 4, &read, error.Out()), MINICMN_STREAM_EOF);
    EXPECT_EQ(std::string(buffer, read), "89");
    EXPECT_EQ(error.Compact(), "EOF");
    EXPECT_EQ(StreamIo(error.Get()), MINICMN_STREAM_EOF);
    EXPECT_EQ(minicmn_StreamReadEx(stream.get(), buffer, 4, &read, error.Out()), MINICMN_STREAM_EOF);
    EXPECT_EQ(read, 0u);
    // A request for zero bytes is satisfied even at the end, so it gives OK and not EOF.
    EXPECT_EQ(minicmn_StreamReadEx(stream.get(), buffer, 0, &read, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(read, 0u);
}

TEST(MemoryFile, SharesTheGivenBufferAndHoldsItsOwnReference) {
    minicmn_SizedBuffer* buffer = minicmn_szbuf_new(3, "abc");
    ASSERT_NE(buffer, nullptr);
    StreamHandle stream = NewMemoryFile(buffer);
    // One reference belongs to the test and one to the stream.
    EXPECT_EQ(minicmn_DataModelRefCount(&buffer->header), 2);
    ErrorSlot error;
    // Moving to the end first makes the write append to "abc" rather than overwrite it.
    ASSERT_EQ(minicmn_StreamSeekEnd(stream.get(), 0, nullptr, error.Out()), MINICMN_STREAM_OK);
    ASSERT_EQ(minicmn_StreamWrite(stream.get(), "de", 2, error.Out()), MINICMN_STREAM_OK);
    // The bytes are read through the buffer and not the stream, which proves that the write grew
    // the shared object and not a private copy.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(minicmn_szbuf_get_data(buffer)),
                          minicmn_szbuf_get_size(buffer)),
              "abcde");

    // The stream keeps the bytes alive after the creator dropped its reference.
    minicmn_DataFree(buffer);
    EXPECT_EQ(Content(stream.get()), "abcde");
    stream.reset();
}

TEST(MemoryFile, ReadOnlyViewReadsTheCallersBytesWithoutCopying) {
    // Declared before the stream handle, so the array outlives the view that reads from it.
    char bytes[] = {'a', 'b', 'c', 'd'};
    minicmn_Stream* created = nullptr;
    ASSERT_EQ(minicmn_CreateReadOnlyFileInSharedMemory(bytes, sizeof bytes, &created), 0);
    StreamHandle stream(created);
    EXPECT_EQ(Size(stream.get()), 4);
    // Changed after the stream was created but before the first read; a stream that had copied the
    // bytes would still return "abcd".
    bytes[1] = 'B';
    ErrorSlot error;
    char buffer[4];
    ASSERT_EQ(minicmn_StreamRead(stream.get(), buffer, 4, error.Out()), MINICMN_STREAM_OK);
    EXPECT_EQ(std::string(buffer, 4), "aBcd");
    EXPECT_EQ(minicmn_StreamSeekEnd(stream.get(), -1, nullptr, error.Out()), MINICMN_STREAM_OK);

    // The view can be read and seeked, but writing, truncating and flushing are refused as
    // unsupported. Flush differs here from the growable memory file, where it succeeds.
    EXPECT_EQ(minicmn_StreamWrite(stream.get(), "x", 1, error.Out()), MINICMN_STREAM_UNSUPPORTED);
    EXPECT_EQ(error.Compact(), "unsupported stream operation: WRITE");
    EXPECT_EQ(minicmn_StreamTruncate(stream.get(), 0, error.Out()), MINICMN_STREAM_UNSUPPORTED);
    EXPECT_EQ(error.Compact(), "unsupported stream operation: TRUNCATE");
    EXPECT_EQ(minicmn_StreamFlush(stream.get(), error.Out()), MINICMN_STREAM_UNSUPPORTED);
    EXPECT_EQ(error.Compact(), "unsupported stream operation: FLUSH");
}

TEST(MemoryFile, EmptyViewIsAtItsEnd) {
    minicmn_Stream* created = nullptr;
    ASSERT_EQ(minicmn_CreateReadOnlyFileInSharedMemory(nullptr, 0, &created), 0);
    StreamHandle stream(created);
    char buffer[1];
    // Starts at 1 so that the zero checked below must have been stored by the call.
    size_t read = 1;
    ErrorSlot error;
    EXPECT_EQ(minicmn_StreamReadEx(stream.get(), buffer, 1, &read, error.Out()), MINICMN_STREAM_EOF);
    EXPECT_EQ(read, 0u);
}

}  // namespace
