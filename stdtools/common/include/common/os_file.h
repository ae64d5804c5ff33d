#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/os_path.h"
#include "common/sized_buffer.h"
#include "common/stream.h"
#include "minicmn/stream.h"

namespace Common {

// One minicmn stream (a file or a memory file) behind every stream interface, so one object
// can be handed to code that wants a reader, a sized reader or a writer. Copies share the
// stream; the file is closed when the last copy goes. Failures throw Common::Error with the
// stream's StreamIO field. One stream is used by one thread at a time.
class FileStream : public StreamObject, public SizedStream, public WriteStream {
public:
    // Takes over one reference of `stream`.
    explicit FileStream(minicmn_Stream* stream) noexcept : stream_(stream) {}
    FileStream(const FileStream& other) noexcept;
    FileStream& operator=(const FileStream& other) noexcept;
    ~FileStream() override;

    // Read-only: reads and seeks.
    static FileStream OpenFileI(const std::string& path);
    // Read-write, created when missing, content kept. The flag has no effect on this platform.
    static FileStream OpenFileIO(const std::string& path, bool flag = false);
    // Read-write, created when missing, emptied.
    static FileStream CreateFileIO(const std::string& path, bool flag = false);
    // Appending, created when missing: Write only.
    static FileStream OpenFileForAppend(const std::string& path, bool flag = false);
    // A memory file on `buffer` (shared: its other holders see the writes), or on a new empty
    // buffer.
    static FileStream CreateFileInMemory(minicmn_SizedBuffer* buffer = nullptr);

    // True when the request was filled and the stream may have more; false at its end.
    bool ReadEx(void* buffer, size_t size, size_t& read) override;
    void Read(void* buffer, size_t size) override;
    void Write(const void* data, size_t size) override;
    int64_t GetSize() override;
    int64_t Seek(int64_t offset) override;
    int64_t SeekRel(int64_t delta) override;
    int64_t SeekEnd(int64_t offset) override;
    void Flush() override;
    void Rewind() override;
    void Truncate(int64_t size) override;
    // Closes the file now and throws when that fails (StreamIO 2), where the last copy's
    // destruction would close it silently. The stream and its copies are unusable afterwards.
    void Close();

    // The stream held; this object keeps its reference.
    minicmn_Stream* Get() const noexcept { return stream_; }

private:
    minicmn_Stream* stream_;
};

// The whole content of a file below 2 GiB.
std::string ReadFileAsText(const std::string& path);
SizedBuffer ReadBinaryFile(const std::string& path);

}  // namespace Common
