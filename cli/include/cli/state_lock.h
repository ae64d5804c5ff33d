#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace QuarantineCtl {

// The note beside the lock naming the process that holds it, for the messages of the others.
inline constexpr char HOLDER_NOTE_NAME[] = "holder";

// Another process holds the state directory and the caller would not wait.
struct StateDirectoryBusy : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Only one process may run the add-on on a state directory: a second one would remove the
// first one's unfinished archives in its start-up recovery, register its archives while it
// still deletes the originals, or fail on the locked database. This is an exclusive lock
// (flock) of the state directory itself, held for the object's life; a directory cannot be
// quarantined or replaced by a file of the same name while it holds files, so no request can
// break the lock. The holder writes "<pid> <description>" to the note HOLDER_NOTE_NAME.
class StateDirectoryLock {
public:
    // Takes the lock of the existing directory `home`. When another process holds it: with
    // `wait`, calls `onWaiting` once with a text naming the holder and blocks until the lock is
    // free; without, throws StateDirectoryBusy naming the holder. Throws std::runtime_error
    // when the directory cannot be opened or locked. A run that a service on the directory can
    // serve gives `servedElsewhere`: called when the lock is found held and then now and then
    // while waiting, it has the run served there and answers true, and then the object holds
    // no lock (Held()).
    StateDirectoryLock(const std::string& home, const std::string& description, bool wait,
                       const std::function<void(const std::string& holder)>& onWaiting,
                       const std::function<bool()>& servedElsewhere = nullptr);
    ~StateDirectoryLock();
    StateDirectoryLock(const StateDirectoryLock&) = delete;
    StateDirectoryLock& operator=(const StateDirectoryLock&) = delete;

    bool Held() const { return fd_ >= 0; }

private:
    // Until the lock is taken (true) or the run was served elsewhere (false).
    bool WaitForLock(const std::string& home, const std::function<bool()>& servedElsewhere);

    int fd_ = -1;
};

}  // namespace QuarantineCtl
