#include "cli/command_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "cli/output.h"
#include "cli/output_sink.h"
#include "cli/service_protocol.h"
#include "cli/tool_command_line.h"
#include "common/error.h"
#include "common/thread.h"

namespace QuarantineCtl {
namespace {

// More clients at once wait in the listen queue.
constexpr size_t MAX_RUNNING_COMMANDS = 16;

// The message is read from errno, so call it right after the failing call or put errno back first.
[[noreturn]] void ThrowSystemError(const std::string& what, const std::string& path) {
    throw std::runtime_error("can't " + what + " '" + path + "': " + std::strerror(errno));
}

timeval AsTimeval(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return {static_cast<time_t>(seconds.count()),
            static_cast<suseconds_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration - seconds).count())};
}

// The client's end of a command: its output as replies on the socket, in texts of a bounded
// size. A client that is gone, or that reads nothing for the send timeout, gets nothing more;
// the command goes on. The command's helper threads may print at once.
class SocketSink : public OutputSink {
public:
    SocketSink(int fd, bool terminal, unsigned errColumns = 0, unsigned outColumns = 0)
        : fd_(fd), terminal_(terminal), errColumns_(errColumns), outColumns_(outColumns) {}

    void Out(const std::string& text) override { SendText(ServiceReply::Out, text); }
    void Err(const std::string& text) override { SendText(ServiceReply::Err, text); }
    bool ErrIsTerminal() const override { return terminal_; }
    unsigned ErrColumns() const override { return !terminal_ ? 0 : errColumns_ != 0 ? errColumns_ : DEFAULT_COLUMNS; }
    unsigned OutColumns() const override { return outColumns_; }
    void Exit(int code) {
        std::lock_guard<std::mutex> lock(mutex_);
        Send({ServiceReply::Exit, "", code});
    }

private:
    void SendText(ServiceReply::Kind kind, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t at = 0; at < text.size() && open_; at += SERVICE_TEXT_CHUNK) {
            Send({kind, text.substr(at, SERVICE_TEXT_CHUNK), 0});
        }
    }
    void Send(const ServiceReply& reply) {
        if (open_) {
            open_ = WriteLine(fd_, EncodeReply(reply));
        }
    }

    const int fd_;
    const bool terminal_;
    const unsigned errColumns_;
    const unsigned outColumns_;
    std::mutex mutex_;
    bool open_ = true;  // guarded by mutex_
};

// Root and the owner of the state directory.
bool MayBeServed(int fd, const std::string& home, std::string& refusal) {
    // The kernel fills in these credentials for the connected peer; they do not depend on what the
    // client sends.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        refusal = std::string("can't tell who the client is: ") + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::stat(home.c_str(), &status) != 0) {
        refusal = std::string("can't look at the state directory: ") + std::strerror(errno);
        return false;
    }
    if (peer.uid == 0 || peer.uid == status.st_uid) {
        return true;
    }
    refusal = "user " + std::to_string(peer.uid) + " may not use the state directory '" + home + "'";
    return false;
}

// Runs one request as the tool would have run it in-process; its exit status.
int RunRequest(const Session& service, const ServiceRequest& request) {
    ToolCommandLine commandLine;
    try {
        commandLine.Parse(request.words);
    } catch (const CLI::ParseError& error) {
        // --help and the like end the parse with what to print.
        if (error.get_exit_code() == 0) {
            std::ostringstream out;
            std::ostringstream err;
            const int exitCode = commandLine.Parser().exit(error, out, err);
            CurrentOutput().Out(out.str());
            CurrentOutput().Err(err.str());
            return exitCode;
        }
        PrintError(error.what());
        return EXIT_NOT_RUN;
    }
    const CommandRun* run = commandLine.Chosen();
    if (!run) {
        PrintError("the service runs commands only, not the usage or another daemon");
        return EXIT_NOT_RUN;
    }
    Session session{commandLine.Options(), service.home, service.setup, service.quarantine,
                    service.lower,         service.cleanset, service.sampleUpload, true};
    try {
        return (*run)(session);
    } catch (const Common::Error& error) {
        PrintError(error.ToCompactString());
    } catch (const std::exception& error) {
        PrintError(error.what());
    }
    return EXIT_NOT_RUN;
}

void ServeClient(const Session& service, const ServiceLimits& limits, const CommandService::RefusalNote& noteRefusal,
                 int fd) {
    const auto deadline = std::chrono::steady_clock::now() + limits.requestDeadline;
    std::string refusal;
    std::optional<ServiceRequest> request;
    if (MayBeServed(fd, service.home, refusal)) {
        try {
            std::string buffered;
            const std::optional<std::string> line = ReadLine(fd, buffered, MAX_SERVICE_REQUEST, deadline);
            if (!line) {
                return;
            }
            request = DecodeRequest(*line);
        } catch (const std::exception& error) {
            refusal = std::string("not a request: ") + error.what();
        }
    }
    if (!request && noteRefusal) {
        noteRefusal("refused a client: " + refusal);
    }
    SocketSink sink(fd, request && request->terminal, request ? request->errColumns : 0,
                    request ? request->outColumns : 0);
    const ScopedOutputSink toClient(sink);
    if (!request) {
        PrintError(refusal);
        sink.Exit(EXIT_NOT_RUN);
        return;
    }
    sink.Exit(RunRequest(service, *request));
}

// Answers a client whose command cannot be run now, without reading its request.
void AnswerBusy(int fd, const std::string& reason) {
    SocketSink sink(fd, false);
    sink.Err("quarantinectl: the service is busy (" + reason + "); try again later\n");
    sink.Exit(EXIT_NOT_RUN);
}

}  // namespace

struct CommandService::State {
    State(const std::string& home, const ServiceLimits& limits) : home(home), limits(limits) {}

    struct Connection {
        int fd;  // -1 once its thread has closed it
        Common::Thread thread;
        bool done = false;
    };

    const std::string home;
    const ServiceLimits limits;
    CommandService::RefusalNote noteRefusal;  // set by Serve, before the acceptor starts
    // Set by Serve before the acceptor starts, and replaced only while the acceptor is parked
    // with no connection left.
    std::optional<Session> service;
    int listener = -1;
    // A byte wakes the acceptor: for a stop, or a connection that ended.
    int wake[2] = {-1, -1};
    Common::Thread acceptor;
    std::mutex mutex;
    std::list<Connection> connections;  // guarded by mutex
    bool stopped = false;               // guarded by mutex
    bool suspended = false;             // guarded by mutex
    bool parked = false;                // guarded by mutex: the acceptor saw `suspended`
    std::condition_variable ended;      // a connection is done, or the acceptor parked

    bool AllDone() const {
        return std::all_of(connections.begin(), connections.end(),
                           [](const Connection& connection) { return connection.done; });
    }

    // Shuts the connections that are still open, `how` SHUT_RD or SHUT_RDWR.
    void ShutOpenConnections(int how) {
        for (Connection& connection : connections) {
            if (connection.fd >= 0) {
                ::shutdown(connection.fd, how);
            }
        }
    }

    void Wake() {
        const char byte = 'w';
        (void)!::write(wake[1], &byte, 1);
    }

    // Joins the threads of the connections that ended, or of all of them.
    void Reap(bool all) {
        std::list<Connection> ended;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = connections.begin(); it != connections.end();) {
                if (all || it->done) {
                    ended.splice(ended.end(), connections, it++);
                } else {
                    ++it;
                }
            }
        }
        for (Connection& connection : ended) {
            connection.thread.Join();
        }
    }

    size_t Running() {
        std::lock_guard<std::mutex> lock(mutex);
        return connections.size();
    }

    void Start(int fd) {
        const timeval sendTimeout = AsTimeval(limits.sendTimeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        std::unique_lock<std::mutex> lock(mutex);
        connections.push_back({fd, Common::Thread(), false});
        Connection* connection = &connections.back();
        try {
            connection->thread = Common::CreateThread("qctl.command", 0, [this, connection] {
                ServeClient(*service, limits, noteRefusal, connection->fd);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // At once, so that the client sees the end after the exit reply.
                    ::close(connection->fd);
                    connection->fd = -1;
                    connection->done = true;
                }
                ended.notify_all();
                Wake();
            });
        } catch (const Common::Error& error) {
            connections.pop_back();
            lock.unlock();
            AnswerBusy(fd, "no thread for the command: " + error.ToCompactString());
            ::close(fd);
        }
    }

    void Accept() {
        for (;;) {
            Reap(false);
            bool accepting = false;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopped) {
                    return;
                }
                // A connection accepted from here on starts before Suspend sees the acceptor parked.
                parked = suspended;
                accepting = !suspended;
            }
            ended.notify_all();
            const short listening = accepting && Running() < MAX_RUNNING_COMMANDS ? POLLIN : 0;
            pollfd fds[2] = {{wake[0], POLLIN, 0}, {listener, listening, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                return;
            }
            if (fds[0].revents != 0) {
                char bytes[64];
                (void)!::read(wake[0], bytes, sizeof bytes);
                continue;
            }
            if ((fds[1].revents & POLLIN) == 0) {
                continue;
            }
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                Start(fd);
            }
        }
    }
};

CommandService::CommandService(const std::string& home, const ServiceLimits& limits)
    : state_(std::make_shared<State>(home, limits)) {
    const std::string path = ServiceSocketPath(home);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("the state directory's path is too long for its socket '" + path + "'");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        ThrowSystemError("remove the old socket", path);
    }
    state_->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state_->listener < 0) {
        ThrowSystemError("make the socket", path);
    }
    // The directory is the owner's alone; the mode keeps the socket so if it is opened up.
    if (::bind(state_->listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(state_->listener, 64) != 0 ||
        ::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(state_->listener);
        ::unlink(path.c_str());
        errno = error;
        ThrowSystemError("listen on", path);
    }
}

CommandService::~CommandService() { Stop(); }

void CommandService::Serve(const Session& session, RefusalNote noteRefusal) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopped || state_->service) {
            return;
        }
        state_->service.emplace(session);
        state_->noteRefusal = std::move(noteRefusal);
    }
    state_->acceptor = Common::CreateThread("qctl.accept", 0, [state = state_] { state->Accept(); });
}

void CommandService::Suspend() {
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (state_->stopped || !state_->service) {
            return;
        }
        state_->suspended = true;
        state_->Wake();
        state_->ended.wait(lock, [this] { return state_->parked; });
    }
    // No connection comes any more: joins the threads of those that run.
    state_->Reap(true);
}

void CommandService::Resume(const Session& session) {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (!state_->suspended) {
            return;
        }
        state_->service.emplace(session);
        state_->suspended = false;
        state_->parked = false;
    }
    state_->Wake();
}

void CommandService::Stop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopped) {
            return;
        }
        state_->stopped = true;
    }
    state_->Wake();
    if (state_->acceptor.Joinable()) {
        state_->acceptor.Join();
    }
    // Clients still in the listen queue find the connection closed without a reply.
    ::unlink(ServiceSocketPath(state_->home).c_str());
    ::close(state_->listener);
    {
        // A client still sending its request is not waited for, nor for long one that does not
        // read: the others get their commands' last output.
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->ShutOpenConnections(SHUT_RD);
        state_->ended.wait_for(lock, state_->limits.stopGrace, [this] { return state_->AllDone(); });
        state_->ShutOpenConnections(SHUT_RDWR);
    }
    state_->Reap(true);
    ::close(state_->wake[0]);
    ::close(state_->wake[1]);
}

}  // namespace QuarantineCtl
