/*
 * Wraps reference-counted C streams and whole-file reads so that failures arrive as thrown errors.
 * The opening functions obtain a stream and hand it to a FileStream, whose copies share that one
 * stream and whose destructor drops one reference. ReadEx examines its result code itself instead
 * of using CallMinicmn, because end of file is an answer there, not a failure. ReadFileAsText
 * builds on ReadBinaryFile.
 */
#include "common/os_file.h"

#include <cerrno>

#include "common/error.h"
#include "minicmn/memfile.h"
#include "minicmn/os_path.h"
#include "minicmn_call.h"

namespace Common {

namespace {

using Opener = int (*)(const char*, int, minicmn_Stream**, minicmn_Error**);

// Serves the openers that take a flag, passing it to C as 1 or 0. A failed call throws before any
// FileStream exists.
FileStream OpenWith(Opener opener, const std::string& path, bool flag) {
    minicmn_Stream* stream = nullptr;
    CallMinicmn([&](minicmn_Error** error) { return opener(path.c_str(), flag ? 1 : 0, &stream, error); });
    return FileStream(stream);
}

}  // namespace

// A copy uses the same C stream, so closing or seeking through one acts on the stream the others
// hold.
FileStream::FileStream(const FileStream& other) noexcept
    : StreamObject(), SizedStream(), WriteStream(), stream_(minicmn_StreamIncRef(other.stream_)) {}

FileStream& FileStream::operator=(const FileStream& other) noexcept {
    minicmn_Stream* previous = stream_;
    // The new reference is taken before the old one is dropped. On self-assignment a count of 1
    // goes to 2 and back to 1; the other order would free the stream first.
    stream_ = minicmn_StreamIncRef(other.stream_);
    minicmn_DataFree(previous);
    return *this;
}

FileStream::~FileStream() { minicmn_DataFree(stream_); }

FileStream FileStream::OpenFileI(const std::string& path) {
    minicmn_Stream* stream = nullptr;
    CallMinicmn([&](minicmn_Error** error) { return minicmn_OpenFileI(path.c_str(), &stream, error); });
    return FileStream(stream);
}

FileStream FileStream::OpenFileIO(const std::string& path, bool flag) {
    return OpenWith(minicmn_OpenOrCreateFileIO, path, flag);
}

FileStream FileStream::CreateFileIO(const std::string& path, bool flag) {
    return OpenWith(minicmn_CreateFileIO, path, flag);
}

FileStream FileStream::OpenFileForAppend(const std::string& path, bool flag) {
    return OpenWith(minicmn_OpenOrCreateFileA, path, flag);
}

FileStream FileStream::CreateFileInMemory(minicmn_SizedBuffer* buffer) {
    minicmn_Stream* stream = nullptr;
    // This call has no error out-parameter, so any nonzero result is reported as ENOMEM.
    if (minicmn_CreateFileInMemory(buffer, &stream) != 0) {
        throw COMMON_POSIX_ERROR(ENOMEM);
    }
    return FileStream(stream);
}

// Returns false at end of file; other failures throw. Callers such as CopyFileObject look at read
// even after false, so bytes delivered together with the end of file are not lost.
bool FileStream::ReadEx(void* buffer, size_t size, size_t& read) {
    minicmn_Error* error = nullptr;
    const int code = minicmn_StreamReadEx(stream_, buffer, size, &read, &error);
    if (code == MINICMN_STREAM_EOF) {
        // This error is not thrown, so it has to be released here.
        minicmn_DataFree(error);
        return false;
    }
    ThrowIfFailed(code, error, __FILE__, __LINE__);
    return true;
}

// Has no count to return and no special case for end of file: any nonzero result throws. ReadEx is
// the one to use where a short read is acceptable.
void FileStream::Read(void* buffer, size_t size) {
    CallMinicmn([&](minicmn_Error** error) { return minicmn_StreamRead(stream_, buffer, size, error); });
}

void FileStream::Write(const void* data, size_t size) {
    CallMinicmn([&](minicmn_Error** error) { return minicmn_StreamWrite(stream_, data, size, error); });
}

int64_t FileStream::GetSize() {
    int64_t size = 0;
    CallMinicmn([&](minicmn_Error** error) { return minicmn_StreamGetSize(stream_, &size, error); });
    return size;
}

int64_t FileStream::Seek(int64_t offset) {
    int64_t position = 0;
    CallMinicmn([&](minicmn_Error** error) { return minicmn_StreamSeek(stream_, offset, &position, error); });
    return position;
}

int64_t FileStream::SeekRel(int64_t delta) {
    int64_t position = 0;
    CallMinicmn(
        [&](minicmn_Error** error) { return minicmn_StreamSeekRel(stream_, delta, &position, error); });
    return position;
}

int64_t FileStream::SeekEnd(int64_t offset) {
    int64_t position = 0;
    CallMinicmn(
        [&](minicmn_Error** error) { return minicmn_StreamSeekEnd(stream_, offset, &position, error); });
    return position;
}

void FileStream::Flush() {
    CallMinicmn([&](minicmn_Error** error) { return minicmn_StreamFlush(stream_, error); });
}

void FileStream::Rewind() {
    CallMinicmn([&](minicmn_Error** error) { return minicmn_StreamRewind(stream_, error); });
}

void FileStream::Truncate(int64_t size) {
    CallMinicmn([&](minicmn_Error** error) { return minicmn_StreamTruncate(stream_, size, error); });
}

void FileStream::Close() {
    CallMinicmn([&](minicmn_Error** error) { return minicmn_StreamClose(stream_, error); });
}

SizedBuffer ReadBinaryFile(const std::string& path) {
    minicmn_SizedBuffer* content = nullptr;
    CallMinicmn([&](minicmn_Error** error) { return minicmn_ReadBinaryFile(path.c_str(), &content, error); });
    SizedBuffer buffer;
    buffer.attach(content);
    // attach took its own reference, so the one from the C call is dropped. For an empty file
    // attach keeps nothing, and this releases the buffer.
    minicmn_DataFree(content);
    return buffer;
}

std::string ReadFileAsText(const std::string& path) {
    const SizedBuffer content = ReadBinaryFile(path);
    // The explicit length keeps a zero byte in the file from ending the string.
    return std::string(reinterpret_cast<const char*>(content.get()), content.size());
}

}  // namespace Common
