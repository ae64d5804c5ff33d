/*
 * Holds the process-wide state behind the driver: blocked paths, clean marks and the loggers that
 * receive its warnings. Free functions reach it through GetState and lock it for each call, so
 * they may be called from several threads. A clean mark is stored with the identity of the file it
 * was given for and is found again only while the path still leads to that same, unchanged file.
 */
#include "dmcore_state.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "host/dmcore.h"
#include "host/logger.h"

namespace Host::DmCore {
namespace {

// A file put in place of the marked one may reuse its inode number; its content and times
// tell it apart.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    struct timespec mtime;

    explicit FileIdentity(const struct stat& st)
        : device(st.st_dev), inode(st.st_ino), size(st.st_size), mtime(st.st_mtim) {}
    // The change time takes no part: the mark's stat is taken before the restored file is renamed,
    // and a rename may move that time.
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               mtime.tv_sec == other.mtime.tv_sec && mtime.tv_nsec == other.mtime.tv_nsec;
    }
};

struct CleanMark {
    FileIdentity file;
    uint64_t expiry;
};

struct State {
    std::mutex mutex;
    std::vector<std::string> blockedPaths;
    std::map<std::string, CleanMark> cleanMarks;
    // Apart from the rest: a logger may block the thread that logs.
    std::mutex loggerMutex;
    std::vector<Logger*> loggers;
};

// Built on first use, which the language makes thread-safe, so callers need no start-up order.
State& GetState() {
    static State state;
    return state;
}

// With the prefix "/opt/a", "/opt/a" and "/opt/a/b" match but "/opt/ab" does not, as the next
// character must be a slash. An empty prefix matches nothing.
bool IsSameOrBelow(const std::string& path, const std::string& prefix) {
    if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

}  // namespace

void AddLogger(Logger* logger) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.loggerMutex);
    state.loggers.push_back(logger);
}

// Searches from the back, so a logger added twice loses its latest entry: [A, B, A] becomes [A, B]
// and B gets the next lines. The reverse iterator is advanced by one because base() points one
// element past it.
void RemoveLogger(Logger* logger) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.loggerMutex);
    const auto it = std::find(state.loggers.rbegin(), state.loggers.rend(), logger);
    if (it != state.loggers.rend()) {
        state.loggers.erase(std::next(it).base());
    }
}

void LogWarning(const std::string& text) {
    State& state = GetState();
    // Held while logging, so that the logger cannot go away meanwhile.
    std::lock_guard<std::mutex> lock(state.loggerMutex);
    if (!state.loggers.empty()) {
        state.loggers.back()->Log(1, "dmcore", text);
    }
}

// Replaces the whole list; earlier paths are not kept.
void SetBlockedPaths(std::vector<std::string> paths) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.blockedPaths = std::move(paths);
}

bool IsPathBlocked(const std::string& path) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& blocked : state.blockedPaths) {
        if (IsSameOrBelow(path, blocked)) {
            return true;
        }
    }
    return false;
}

void RecordCleanMark(const std::string& path, const struct stat& st, uint64_t expiry) {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.cleanMarks.insert_or_assign(path, CleanMark{FileIdentity(st), expiry});
}

// The expiry is returned as stored, even when it has passed, so the caller compares it with the
// clock. A missing file, an unmarked path and a changed file all give no value.
std::optional<uint64_t> CleanMarkExpiry(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto it = state.cleanMarks.find(path);
    if (it == state.cleanMarks.end() || !(it->second.file == FileIdentity(st))) {
        return std::nullopt;
    }
    return it->second.expiry;
}

}  // namespace Host::DmCore
