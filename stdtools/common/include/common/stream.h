#pragma once

#include <cstddef>
#include <cstdint>

#include "common/non_copyable.h"

namespace Common {

// Failures other than the end of a stream are thrown as Common::Error.
//
// ReadEx fills up to `size` bytes and stores the count delivered in `read`. It returns true
// when the request was satisfied in full and the stream may have more, false when the end
// was reached during this call (the count may still be non-zero). Readers therefore loop:
//     size_t n = 0;
//     bool more = true;
//     while (more) { more = stream.ReadEx(buf, sizeof buf, n); use(buf, n); }
class ReadStream : public NonCopyable {
public:
    virtual ~ReadStream() = default;
    virtual bool ReadEx(void* buffer, size_t size, size_t& read) = 0;
};

class SizedStream : public ReadStream {
public:
    virtual int64_t GetSize() = 0;
};

class WriteStream : public NonCopyable {
public:
    virtual ~WriteStream() = default;
    // Writes all bytes or throws.
    virtual void Write(const void* data, size_t size) = 0;
    // Pushes buffered data to the next layer (for a file: to the disk).
    virtual void Flush() = 0;
};

// A stream with every operation; one without the support for an operation throws
// "unsupported stream operation: <name>" (StreamIO 1).
class StreamObject : public NonCopyable {
public:
    virtual ~StreamObject() = default;
    // Exact read: the end of the stream before `size` bytes is an error ("EOF", StreamIO 3).
    virtual void Read(void* buffer, size_t size) = 0;
    virtual bool ReadEx(void* buffer, size_t size, size_t& read) = 0;
    virtual void Write(const void* data, size_t size) = 0;
    virtual int64_t GetSize() = 0;
    // The three seeks return the new position.
    virtual int64_t Seek(int64_t offset) = 0;
    virtual int64_t SeekRel(int64_t delta) = 0;
    virtual int64_t SeekEnd(int64_t offset) = 0;
    virtual void Flush() = 0;
    virtual void Rewind() = 0;
    virtual void Truncate(int64_t size) = 0;
};

}  // namespace Common
