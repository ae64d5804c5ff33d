/*
 * Reads a list of paths from a file or standard input, split at newlines or zero bytes, and hands
 * it out in batches. Next() drives it: Fill() appends raw bytes to the buffer and Take() cuts
 * items from it, with start_ marking how much is used up.
 */
#include "cli/path_list.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace QuarantineCtl {
namespace {

constexpr size_t READ_SIZE = 64 * 1024;

}  // namespace

PathListReader::PathListReader(const std::string& name, bool nulSeparated)
    : name_(name), separator_(nulSeparated ? '\0' : '\n') {
    if (name == "-") {
        fd_ = STDIN_FILENO;
        name_ = "standard input";
        return;
    }
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        throw std::runtime_error("can't open the list '" + name + "': " + std::strerror(errno));
    }
    // Set only for a file opened here, so that the destructor leaves standard input open.
    ownFd_ = true;
}

PathListReader::~PathListReader() {
    if (ownFd_) {
        ::close(fd_);
    }
}

// True when new bytes came. False means the end of the list or, without waiting, that nothing is
// ready yet; ended_ tells the two apart.
bool PathListReader::Fill(bool wait) {
    if (ended_) {
        return false;
    }
    if (!wait) {
        pollfd ready{fd_, POLLIN, 0};
        int result;
        while ((result = ::poll(&ready, 1, 0)) < 0 && errno == EINTR) {
        }
        // A hang-up also counts as ready, so the read below gets to see the end.
        if (result <= 0) {
            return false;
        }
    }
    // Bytes already handed out are dropped here, which keeps the buffer from growing with the
    // list.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const size_t had = buffer_.size();
    buffer_.resize(had + READ_SIZE);
    ssize_t got;
    while ((got = ::read(fd_, &buffer_[had], READ_SIZE)) < 0 && errno == EINTR) {
    }
    if (got < 0) {
        buffer_.resize(had);
        throw std::runtime_error("can't read the list '" + name_ + "': " + std::strerror(errno));
    }
    buffer_.resize(had + static_cast<size_t>(got));
    ended_ = got == 0;
    return !ended_;
}

void PathListReader::Take(std::vector<std::string>& items, size_t most) {
    while (items.size() < most) {
        const size_t end = buffer_.find(separator_, start_);
        if (end == std::string::npos) {
            // An item without its separator is complete only once the list has ended; before that,
            // its rest may still come.
            if (ended_ && start_ < buffer_.size()) {
                items.push_back(buffer_.substr(start_));
                start_ = buffer_.size();
            }
            return;
        }
        // Empty items are skipped: "a\n\nb\n" gives "a" and "b".
        if (end > start_) {
            items.push_back(buffer_.substr(start_, end - start_));
        }
        start_ = end + 1;
    }
}

// Blocks only until the first item is there, then adds what can be read without waiting, so a slow
// list is worked on as it comes. False means the list is finished. With `most` at 0 nothing could
// be taken, so it has to be at least 1.
bool PathListReader::Next(std::vector<std::string>& items, size_t most) {
    items.clear();
    Take(items, most);
    while (items.empty() && !ended_) {
        Fill(true);
        Take(items, most);
    }
    while (items.size() < most && Fill(false)) {
        Take(items, most);
    }
    // The last item, when the list's end came without its separator.
    Take(items, most);
    return !items.empty();
}

}  // namespace QuarantineCtl
