#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace QuarantineCtl {

// A list of paths, one a line or each ended by a NUL, read as it comes (from a pipe, say):
// never whole, so that the first items are worked on while the rest is still written.
class PathListReader {
public:
    // The list in the file `name`, or standard input for "-". Throws std::runtime_error.
    PathListReader(const std::string& name, bool nulSeparated);
    ~PathListReader();
    PathListReader(const PathListReader&) = delete;
    PathListReader& operator=(const PathListReader&) = delete;

    // The next items, empty ones skipped, into `items` (cleared first): at least one, waiting for
    // it, then those that can be read without waiting, up to `most`. False at the list's end.
    // Throws std::runtime_error when the list can't be read.
    bool Next(std::vector<std::string>& items, size_t most);

private:
    // Reads more into the buffer; false at the end. With `wait` false, false also when nothing
    // can be read at once.
    bool Fill(bool wait);
    // Takes the complete items in the buffer (and at the end the last, unterminated one).
    void Take(std::vector<std::string>& items, size_t most);

    std::string name_;
    int fd_ = -1;
    bool ownFd_ = false;
    char separator_;
    std::string buffer_;
    size_t start_ = 0;
    bool ended_ = false;
};

}  // namespace QuarantineCtl
