#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cli/command.h"

namespace QuarantineCtl {

// How long the service waits for a client.
struct ServiceLimits {
    // For the whole request, from the connection's acceptance.
    std::chrono::milliseconds requestDeadline{std::chrono::seconds(10)};
    // For each send of a command's output that moves nothing: a client that reads nothing for
    // so long gets no more of it (its command goes on).
    std::chrono::milliseconds sendTimeout{std::chrono::seconds(60)};
    // At a stop, for the commands to send their last output; then their connections are shut.
    std::chrono::milliseconds stopGrace{std::chrono::seconds(5)};
};

// While the daemon holds the state directory, the other quarantinectl runs on it send their
// commands here (service_protocol.h) and the daemon runs them on its add-on, each on a thread of
// its own, their output going back to the client. Only root and the state directory's owner are
// served (the peer's credentials of the socket). A client that goes away cancels nothing: its
// command runs to its end. A client that comes when no thread can be made for its command is
// told that the service is busy.
class CommandService {
public:
    // Listens on the socket of `home` (a leftover of an earlier daemon replaced: this one holds
    // the directory's lock); clients wait in the socket's queue until Serve. Throws
    // std::runtime_error when the socket cannot be made.
    explicit CommandService(const std::string& home, const ServiceLimits& limits = ServiceLimits());
    // Stop().
    ~CommandService();
    CommandService(const CommandService&) = delete;
    CommandService& operator=(const CommandService&) = delete;

    // Why a client was refused, for the service's log; called on the client's thread.
    using RefusalNote = std::function<void(const std::string& refusal)>;

    // Runs the clients' commands on the session's add-on from now on; its tables must outlive
    // Stop(). Throws Common::Error when no thread can be made for it.
    void Serve(const Session& session, RefusalNote noteRefusal = nullptr);
    // For a reload of the add-on: takes no more connections (clients wait in the socket's
    // queue) and waits for the commands that run to end. Until Resume, no command uses the
    // session given before.
    void Suspend();
    // Runs the clients' commands on `session` from now on, after Suspend.
    void Resume(const Session& session);
    // Takes no more connections, and waits for the commands that run to end (after the add-on's
    // pre-stop, their tasks end at once); clients that have not read their output by the stop's
    // grace get no more of it.
    void Stop();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace QuarantineCtl
