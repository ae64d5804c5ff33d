#include "perform_autorun/autorun_drop_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/error.h"
#include "common/os_path.h"
#include "file_access/dropped_file.h"
#include "log_levels.h"
#include "perform_autorun/json_stream_parser.h"

namespace Quarantine {
namespace {

constexpr size_t kReadChunk = 65536;

// Feeds the file to the parser; stops at AUTORUN_MAX_FILE_SIZE.
void ReadRequests(int fd, const std::string& path, JsonStreamParser& parser, const AutoRunLog& log) {
    char buffer[kReadChunk];
    size_t total = 0;
    while (true) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            throw DroppedFileError("Can't read file: '" + path + "'", error);
        }
        if (count == 0) {
            return;
        }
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
    descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor_ < 0) {
        const int error = errno;
        throw DroppedFileError("Can't create temp file: '" + path_ + "'", error);
    }
}

AutoRunFlagFile::~AutoRunFlagFile() {
    ::unlink(path_.c_str());
    ::close(descriptor_);
}

AutoRunRequests LoadAutorunRequests(const std::string& directory, const AutoRunLog& log) {
    AutoRunRequests loaded;
    const DroppedFile file = OpenDroppedFile(directory, AUTORUN_REQUEST_FILE, "request file");
    loaded.refusal = file.refusal;
    loaded.regularFile = file.regular;
    if (!loaded.refusal.empty()) {
        return loaded;
    }
    const std::string path = Common::OsPathJoin(directory, AUTORUN_REQUEST_FILE);
    JsonStreamParser parser([&loaded](const std::string& text) { loaded.requests.push_back(text); },
                            AUTORUN_MAX_REQUEST_SIZE, [&log](const std::string& excerpt, size_t length) {
                                log(LOG_ERROR, "[autorun] request of " + std::to_string(length) +
                                                   " bytes is larger than " +
                                                   std::to_string(AUTORUN_MAX_REQUEST_SIZE) +
                                                   " bytes and is skipped: '" + excerpt + "...'");
                            });
    ReadRequests(file.fd.Get(), path, parser, log);
    return loaded;
}

}  // namespace Quarantine
