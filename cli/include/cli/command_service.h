#pragma once

#include <memory>
#include <string>

#include "cli/command.h"

namespace QuarantineCtl {

// While the daemon holds the state directory, the other quarantinectl runs on it send their
// commands here (service_protocol.h) and the daemon runs them on its add-on, each on a thread of
// its own, their output going back to the client. Only root and the state directory's owner are
// served (the peer's credentials of the socket). A client that goes away cancels nothing: its
// command runs to its end.
class CommandService {
public:
    // Listens on the socket of `session.home` (a leftover of an earlier daemon replaced: this one
    // holds the directory's lock). The session's tables must outlive Stop(). Throws
    // std::runtime_error when the socket cannot be made.
    explicit CommandService(const Session& session);
    // Stop().
    ~CommandService();
    CommandService(const CommandService&) = delete;
    CommandService& operator=(const CommandService&) = delete;

    // Takes no more connections, and waits for the commands that run to end (after the add-on's
    // pre-stop, their tasks end at once).
    void Stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace QuarantineCtl
