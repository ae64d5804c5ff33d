/*
 * Reads autorun requests from a drop directory and manages a flag file that exists as long as its
 * object. Loading opens the directory, checks its owner and mode, opens the request file relative
 * to that descriptor, checks it likewise, and feeds it to a streaming JSON parser that collects
 * the requests. Failed ownership, mode or file-type checks come back as a refusal text with no
 * requests, while failing system calls throw.
 */
#include "perform_autorun/autorun_drop_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/error.h"
#include "common/os_path.h"
#include "log_levels.h"
#include "perform_autorun/json_stream_parser.h"

namespace Quarantine {
namespace {

constexpr size_t kReadChunk = 65536;

// Takes the error number as an argument because building the message could change errno.
Common::Error FileError(const std::string& message, int errnum) {
    return COMMON_LOGIC_ERROR(message).AddSubError(COMMON_POSIX_ERROR(errnum));
}

// Closes the descriptor on every way out.
class Descriptor {
public:
    // Accepts a negative value, so the result of a failed open can be passed straight in and
    // tested through Get.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // reused.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    const int fd_;
};

// Whoever else could write the directory or the file could make this process act for them.
std::string UntrustedReason(const struct stat& status, const std::string& what) {
    const uid_t self = ::geteuid();
    // Accepted owners are root and the effective user: for a process running as 500, an owner of
    // 501 is refused.
    if (status.st_uid != self && status.st_uid != 0) {
        return what + " belongs to user " + std::to_string(status.st_uid);
    }
    // Mode 0644 passes; 0664 has the group write bit set and is refused.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return what + " is writable by group or others";
    }
    return std::string();
}

// Feeds the file to the parser; stops at AUTORUN_MAX_FILE_SIZE.
void ReadRequests(int fd, const std::string& path, JsonStreamParser& parser, const AutoRunLog& log) {
    char buffer[kReadChunk];
    size_t total = 0;
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // A signal interrupted the call before it read anything, so the read is repeated.
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            throw FileError("Can't read file: '" + path + "'", error);
        }
        if (count == 0) {
            return;
        }
        // The total never exceeds the limit, so the subtraction can't wrap. With 1000 bytes left
        // and 4096 read, 1000 are parsed and the rest is dropped with a log entry. A file of
        // exactly the limit ends at the next read, which returns zero, and logs nothing.
        const size_t allowed = std::min(static_cast<size_t>(count), AUTORUN_MAX_FILE_SIZE - total);
        parser.Write(buffer, allowed);
        total += allowed;
        if (allowed < static_cast<size_t>(count)) {
            log(LOG_ERROR, "[autorun] request file is larger than " + std::to_string(AUTORUN_MAX_FILE_SIZE) +
                               " bytes, the rest of it is skipped: " + path);
            return;
        }
    }
}

}  // namespace

AutoRunFlagFile::AutoRunFlagFile(std::string path) : path_(std::move(path)) {
    // A flag left by a run that was killed; unlink never follows a link.
    ::unlink(path_.c_str());
    // O_EXCL makes the open fail if something reappears at the path after the unlink, instead of
    // reusing it. When this throws, the destructor doesn't run, and there is no descriptor to
    // close.
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor_ < 0) {
        const int error = errno;
        throw FileError("Can't create temp file: '" + path_ + "'", error);
    }
}

AutoRunFlagFile::~AutoRunFlagFile() {
    ::unlink(path_.c_str());
    ::close(descriptor_);
}

AutoRunRequests LoadAutorunRequests(const std::string& directory, const AutoRunLog& log) {
    AutoRunRequests loaded;
    const Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    // fstat is skipped when the open failed, so errno belongs to whichever call went wrong.
    if (dir.Get() < 0 || ::fstat(dir.Get(), &status) != 0) {
        const int error = errno;
        throw FileError("Can't open directory: '" + directory + "'", error);
    }
    loaded.refusal = UntrustedReason(status, "directory '" + directory + "'");
    if (!loaded.refusal.empty()) {
        return loaded;
    }
    const std::string path = Common::OsPathJoin(directory, AUTORUN_REQUEST_FILE);
    // Opening relative to the checked descriptor ties the file to the directory just examined,
    // even if its path is renamed meanwhile. O_NOFOLLOW turns a symbolic link into ELOOP, and
    // O_NONBLOCK keeps a FIFO from blocking the open before the file type is checked.
    const Descriptor file(::openat(dir.Get(), AUTORUN_REQUEST_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) {
        const int error = errno;
        if (error == ELOOP) {
            loaded.refusal = "request file '" + path + "' is a symbolic link";
            return loaded;
        }
        throw FileError("Can't open file: '" + path + "'", error);
    }
    // Examines the open descriptor rather than the path, so the checks apply to the same file that
    // is read afterwards.
    if (::fstat(file.Get(), &status) != 0) {
        const int error = errno;
        throw FileError("Can't open file: '" + path + "'", error);
    }
    if (!S_ISREG(status.st_mode)) {
        loaded.refusal = "request file '" + path + "' is not a regular file";
        return loaded;
    }
    loaded.refusal = UntrustedReason(status, "request file '" + path + "'");
    if (!loaded.refusal.empty()) {
        return loaded;
    }
    // Requests within the size limit are appended to the result; an oversized one reaches the
    // second callback, which logs an excerpt and adds nothing.
    JsonStreamParser parser([&loaded](const std::string& text) { loaded.requests.push_back(text); },
                            AUTORUN_MAX_REQUEST_SIZE, [&log](const std::string& excerpt, size_t length) {
                                log(LOG_ERROR, "[autorun] request of " + std::to_string(length) +
                                                   " bytes is larger than " +
                                                   std::to_string(AUTORUN_MAX_REQUEST_SIZE) +
                                                   " bytes and is skipped: '" + excerpt + "...'");
                            });
    ReadRequests(file.Get(), path, parser, log);
    return loaded;
}

}  // namespace Quarantine
