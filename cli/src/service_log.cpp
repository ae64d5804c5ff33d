/*
 * Chooses where the service's log goes: to standard error in the journal's format when that is the
 * journal, otherwise to a stamped file in the home directory. The choice is made once, at
 * construction.
 */
#include "cli/service_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace QuarantineCtl {

bool StandardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    uintmax_t device = 0;
    uintmax_t inode = 0;
    // The variable can be inherited by a process whose standard error was redirected, so its
    // "device:inode" pair is compared with the actual stream.
    if (!stream || std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) {
        return false;
    }
    struct stat status {};
    return ::fstat(STDERR_FILENO, &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

ServiceLog::ServiceLog(const std::string& home) : home_(home), journal_(StandardErrorIsJournal()) {
    if (!journal_) {
        file_ = OpenHostLog(home_);
    }
}

void ServiceLog::Attach(Host::Logger& logger) const {
    if (journal_) {
        logger.SetOutput(stderr, Host::Logger::Format::Journal);
    } else {
        logger.SetOutput(file_.get(), Host::Logger::Format::Stamped);
    }
}

void ServiceLog::Reopen(Host::Logger& logger) {
    if (journal_) {
        return;
    }
    HostLogFile reopened = OpenHostLog(home_);
    logger.SetOutput(reopened.get(), Host::Logger::Format::Stamped);
    // The old file is let go only after the logger has the new one.
    file_ = std::move(reopened);
}

}  // namespace QuarantineCtl
