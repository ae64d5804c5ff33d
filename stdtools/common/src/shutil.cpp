/*
 * Copies data between streams in buffer-sized steps, or collects it in a string. The loops share
 * one rule: ReadEx returns false at the end of the stream but may still have delivered bytes, so
 * the bytes counted in read are used before the loop stops.
 */
#include "common/shutil.h"

#include <algorithm>
#include <memory>

#include "common/error.h"

namespace Common {

void CopyFileObject(ReadStream& reader, WriteStream& writer, size_t buffer_size) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[buffer_size]);
    CopyFileObjectUsingGivenBuffer(reader, writer, buffer.get(), buffer_size);
}

void CopyFileObjectUsingGivenBuffer(ReadStream& reader, WriteStream& writer, void* buffer,
                                    size_t buffer_size) {
    bool more = true;
    while (more) {
        size_t read = 0;
        more = reader.ReadEx(buffer, buffer_size, read);
        if (read > 0) {
            writer.Write(buffer, read);
        }
    }
}

// A zero or negative size copies nothing. With size 10 and a 4-byte buffer the reads ask for at
// most 4, 4 and 2 bytes, so nothing beyond the requested range is requested.
void CopyFixedSizeData(int64_t size, ReadStream& reader, WriteStream& writer, void* buffer,
                       size_t buffer_size) {
    uint64_t remaining = size > 0 ? static_cast<uint64_t>(size) : 0;
    bool more = true;
    while (remaining > 0) {
        // Reached only while bytes are still missing, so an end of stream that arrives with the
        // last needed bytes is accepted.
        if (!more) {
            throw COMMON_LOGIC_ERROR("Failed to copy data: end of source file has been reached unexpectedly");
        }
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(remaining, buffer_size));
        size_t read = 0;
        more = reader.ReadEx(buffer, chunk, read);
        if (read > 0) {
            writer.Write(buffer, read);
        }
        remaining -= read;
    }
}

std::string ReadFileObjectAsText(ReadStream& reader, size_t buffer_size) {
    std::string text;
    std::unique_ptr<char[]> buffer(new char[buffer_size]);
    bool more = true;
    while (more) {
        size_t read = 0;
        more = reader.ReadEx(buffer.get(), buffer_size, read);
        text.append(buffer.get(), read);
    }
    return text;
}

}  // namespace Common
