/*
 * Gives one process at a time the state directory, through an exclusive flock on the directory
 * itself. The constructor first tries without blocking, then gives up, throws or waits, depending
 * on its arguments. Whoever gets the lock writes a note with its pid, which others read only to
 * word their messages; the flock alone decides who holds the directory.
 */
#include "cli/state_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/os_path.h"

namespace QuarantineCtl {
namespace {

// How often a run that waits for the directory looks for a service that took it.
constexpr int LOCK_RETRY_MILLISECONDS = 100;

[[noreturn]] void ThrowSystemError(const std::string& what, const std::string& path, int error) {
    throw std::runtime_error("can't " + what + " '" + path + "': " + std::strerror(error));
}

// "process <pid> (<description>)" from the note; the note may be stale (its writer gone) or not
// written yet by a holder that has just taken the lock.
std::string DescribeHolder(const std::string& home) {
    std::ifstream note(Common::OsPathJoin(home, HOLDER_NOTE_NAME));
    long pid = 0;
    std::string description;
    // Signal 0 only probes whether the process exists. The pid has to be positive, because kill()
    // takes zero and negative numbers for process groups.
    if (note >> pid && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0) {
        std::getline(note >> std::ws, description);
        return "process " + std::to_string(pid) + " (" + description + ")";
    }
    return "another process";
}

void WriteHolderNote(const std::string& home, const std::string& description) {
    const std::string path = Common::OsPathJoin(home, HOLDER_NOTE_NAME);
    // Called with the lock held, so holders do not overwrite each other's note. A symbolic link
    // under this name makes the open fail and no note is written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;  // only the messages of others lose their detail
    }
    const std::string text = std::to_string(::getpid()) + " " + description + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace

// Returning does not prove that the lock is held: when servedElsewhere says yes, the object is
// left with fd_ at -1.
StateDirectoryLock::StateDirectoryLock(const std::string& home, const std::string& description, bool wait,
                                       const std::function<void(const std::string& holder)>& onWaiting,
                                       const std::function<bool()>& servedElsewhere) {
    // The lock lives as long as the open directory does; close-on-exec keeps a program started
    // from here from holding it on.
    fd_ = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        ThrowSystemError("open the state directory", home, errno);
    }
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        if (error != EWOULDBLOCK) {
            ::close(fd_);
            ThrowSystemError("lock the state directory", home, error);
        }
        // Asked before `wait` is looked at, so a run that must not wait still ends quietly when a
        // service can take the work.
        if (servedElsewhere && servedElsewhere()) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        const std::string holder = DescribeHolder(home);
        // A constructor that throws gets no destructor call, so the descriptor is closed by hand
        // first.
        if (!wait) {
            ::close(fd_);
            throw StateDirectoryBusy("the state directory '" + home + "' is in use by " + holder +
                                     "; not waiting (--no-wait)");
        }
        if (onWaiting) {
            onWaiting("waiting for the state directory '" + home + "', in use by " + holder);
        }
        if (!WaitForLock(home, servedElsewhere)) {
            return;
        }
        break;
    }
    WriteHolderNote(home, description);
}

// True means the lock is held, false that a service took over and fd_ is closed and -1. Without
// servedElsewhere the flock blocks and cannot report EWOULDBLOCK, so the unchecked call below is
// reached only with a callable function.
bool StateDirectoryLock::WaitForLock(const std::string& home, const std::function<bool()>& servedElsewhere) {
    for (;;) {
        // A blocking lock cannot also watch for a service: then it is tried now and then.
        const int locked = ::flock(fd_, servedElsewhere ? LOCK_EX | LOCK_NB : LOCK_EX);
        const int error = errno;
        if (locked == 0) {
            return true;
        }
        if (error == EWOULDBLOCK) {
            if (servedElsewhere()) {
                ::close(fd_);
                fd_ = -1;
                return false;
            }
            ::poll(nullptr, 0, LOCK_RETRY_MILLISECONDS);
        } else if (error != EINTR) {
            ::close(fd_);
            ThrowSystemError("lock the state directory", home, error);
        }
    }
}

StateDirectoryLock::~StateDirectoryLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace QuarantineCtl
