/*
 * Creates a file that lives as long as the object returned for it: the destructor removes the name
 * and closes the descriptor.
 */
#include "task_framework/temp_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "common/error.h"

namespace Quarantine {
namespace {

class FileObject final : public TempFile {
public:
    FileObject(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path)) {}
    ~FileObject() override {
        ::unlink(path_.c_str());
        ::close(descriptor_);
    }

private:
    const int descriptor_;
    const std::string path_;
};

Common::Error FileError(const std::string& message, int errnum) {
    return COMMON_LOGIC_ERROR(message).AddSubError(COMMON_POSIX_ERROR(errnum));
}

}  // namespace

std::unique_ptr<TempFile> CreateTempFile(const std::string& path, const void* data, size_t size) {
    // Without O_TRUNC, an existing longer file keeps its tail: 3 bytes written over 10 leave the
    // last 7.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        // Saved before the message is built, because the string operations may change errno.
        const int error = errno;
        throw FileError("Can't create temp file: '" + path + "'", error);
    }
    // From here on the object owns the file, so a failed write leaves nothing behind.
    auto file = std::make_unique<FileObject>(descriptor, path);
    // With size 0 nothing is written and data is not looked at, so it may be null.
    if (size != 0 && ::write(descriptor, data, size) < 0) {
        const int error = errno;
        throw FileError("Can't write in temp file: '" + path + "'", error);
    }
    return file;
}

}  // namespace Quarantine
