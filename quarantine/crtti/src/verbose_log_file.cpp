/*
 * Opens the file behind the verbose log and wraps its descriptor in a stream that writes straight
 * through. The opener checks the descriptor it already holds, so the file it tested is the one
 * written to, and then hands ownership to the stream.
 */
#include "verbose_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/error.h"
#include "common/unique_fd.h"

namespace Quarantine {
namespace {

class AppendedFile final : public Common::WriteStream {
public:
    explicit AppendedFile(Common::UniqueFd fd) : fd_(std::move(fd)) {}

    void Write(const void* data, size_t size) override {
        const char* bytes = static_cast<const char*>(data);
        // A write may take only part of the data: if 60 of 100 bytes go out, the next round sends
        // the remaining 40. A signal before any byte was written is simply retried.
        while (size > 0) {
            const ssize_t written = ::write(fd_.Get(), bytes, size);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                throw COMMON_POSIX_ERROR(errno);
            }
            bytes += written;
            size -= static_cast<size_t>(written);
        }
    }
    // Nothing is buffered here.
    void Flush() override {}

private:
    const Common::UniqueFd fd_;
};

[[noreturn]] void ThrowOpenFailure(const std::string& path, int errnum) {
    throw COMMON_LOGIC_ERROR("cannot open/create the verbose log '" + path + "'").AddSubError(COMMON_POSIX_ERROR(errnum));
}

}  // namespace

std::unique_ptr<Common::WriteStream> OpenVerboseLogFile(const std::string& path) {
    // Not blocking: a FIFO in its place is refused rather than waited on.
    Common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat status {};
    // fstat runs only on a valid descriptor, so errno still belongs to whichever call failed.
    if (!fd.Valid() || ::fstat(fd.Get(), &status) != 0) {
        ThrowOpenFailure(path, errno);
    }
    // A FIFO with a reader does open, so the type has to be checked afterwards.
    if (!S_ISREG(status.st_mode)) {
        throw COMMON_LOGIC_ERROR("cannot open/create the verbose log '" + path + "': it is not a regular file");
    }
    return std::make_unique<AppendedFile>(std::move(fd));
}

}  // namespace Quarantine
