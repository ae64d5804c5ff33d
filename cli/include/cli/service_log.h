#pragma once

#include <string>

#include "cli/state_home.h"
#include "host/logger.h"

namespace QuarantineCtl {

// True when standard error is the stream systemd passed to the journal: $JOURNAL_STREAM names
// its device and inode ("<dev>:<ino>"). A child whose standard error was redirected keeps the
// variable, so the variable alone does not tell.
bool StandardErrorIsJournal();

// Where the service's log lines go: standard error, with syslog priorities, when the journal
// reads it; else the host log of the home.
class ServiceLog {
public:
    // Opens the host log when the journal is not there; throws as OpenHostLog does.
    explicit ServiceLog(const std::string& home);

    bool Journal() const { return journal_; }
    // Has `logger` write where this log goes.
    void Attach(Host::Logger& logger) const;
    // Opens the host log anew (after it was rotated away) and has `logger` write to it; nothing
    // for the journal. Throws as OpenHostLog does, the old file still in use.
    void Reopen(Host::Logger& logger);

private:
    const std::string home_;
    const bool journal_;
    HostLogFile file_{nullptr, &std::fclose};
};

}  // namespace QuarantineCtl
