#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace QuarantineCtl {

// What a walk passed over, by reason.
struct WalkSkips {
    size_t links = 0;
    size_t special = 0;       // FIFOs, sockets, devices
    size_t otherDevice = 0;   // entries of another file system (a mount point among them)
    size_t stateDirectory = 0;
    size_t unreadable = 0;    // directories that could not be opened or read
};

struct WalkOptions {
    bool crossFileSystems = false;
    // Directories never entered, as device and inode: the state directory and its parts.
    std::vector<std::pair<dev_t, ino_t>> excluded;
};

// Hands `onFile` the full path of every regular file under the directory `root` (a full path,
// opened through no symbolic link), depth first. Links are never followed, and the walk stays
// on the root's file system unless asked. Each directory is opened from its parent's descriptor
// and checked to be the entry that was looked at, so that one swapped meanwhile is not entered.
// Throws std::runtime_error when the root itself can't be opened.
void WalkRegularFiles(const std::string& root, const WalkOptions& options,
                      const std::function<void(const std::string&)>& onFile, WalkSkips& skips);

// The text of the skips ("2 symbolic links, 1 FIFO or device"), empty for none.
std::string DescribeSkips(const WalkSkips& skips);

}  // namespace QuarantineCtl
