/*
 * Serves the tool's commands to local clients over a Unix socket that belongs to the state
 * directory. An acceptor thread gives each connection a thread of its own, which checks the
 * client's user, reads one request line, runs the command and sends output and exit status back as
 * replies. The connections are shared under a mutex. Stop wakes the acceptor through a pipe and
 * joins it before it waits for the connections still there.
 */
#include "cli/command_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli/output.h"
#include "cli/output_sink.h"
#include "cli/service_protocol.h"
#include "cli/tool_command_line.h"
#include "common/error.h"

namespace QuarantineCtl {
namespace {

// More clients at once wait in the listen queue.
constexpr size_t MAX_RUNNING_COMMANDS = 16;
// A client gets this long to send its request.
constexpr int REQUEST_TIMEOUT_SECONDS = 10;

// The message is read from errno, so call it right after the failing call or put errno back first.
[[noreturn]] void ThrowSystemError(const std::string& what, const std::string& path) {
    throw std::runtime_error("can't " + what + " '" + path + "': " + std::strerror(errno));
}

// The client's end of a command: its output as replies on the socket; a client that is gone
// gets nothing more.
class SocketSink : public OutputSink {
public:
    SocketSink(int fd, bool terminal) : fd_(fd), terminal_(terminal) {}

    void Out(const std::string& text) override { Send({ServiceReply::Out, text, 0}); }
    void Err(const std::string& text) override { Send({ServiceReply::Err, text, 0}); }
    bool ErrIsTerminal() const override { return terminal_; }
    void Exit(int code) { Send({ServiceReply::Exit, "", code}); }

private:
    // The first failed write closes the sink for good; later replies are dropped while the command
    // itself runs on.
    void Send(const ServiceReply& reply) {
        if (open_) {
            open_ = WriteLine(fd_, EncodeReply(reply));
        }
    }

    int fd_;
    bool terminal_;
    bool open_ = true;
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
        PrintError(error.what());
        return EXIT_NOT_RUN;
    }
    const CommandRun* run = commandLine.Chosen();
    if (!run) {
        PrintError("the service runs commands only, not the help, the usage or another daemon");
        return EXIT_NOT_RUN;
    }
    // The options come from this client's words, the rest from the one service session.
    Session session{commandLine.Options(), service.home, service.setup, service.quarantine,
                    service.lower,         service.cleanset, service.sampleUpload};
    // An exception leaving the connection's thread would end the whole service, so a failing
    // command becomes an error line and EXIT_NOT_RUN.
    try {
        return (*run)(session);
    } catch (const Common::Error& error) {
        PrintError(error.ToCompactString());
    } catch (const std::exception& error) {
        PrintError(error.what());
    }
    return EXIT_NOT_RUN;
}

void Serve(const Session& service, int fd) {
    const timeval timeout{REQUEST_TIMEOUT_SECONDS, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string refusal;
    // Stays empty when the client is refused or its line does not decode; refusal then holds the
    // reason.
    std::optional<ServiceRequest> request;
    if (MayBeServed(fd, service.home, refusal)) {
        try {
            std::string buffered;
            const std::optional<std::string> line = ReadLine(fd, buffered, MAX_SERVICE_REQUEST);
            // Without a line the connection ends with no reply, not even an exit status.
            if (!line) {
                return;
            }
            request = DecodeRequest(*line);
        } catch (const std::exception& error) {
            refusal = std::string("not a request: ") + error.what();
        }
    }
    SocketSink sink(fd, request && request->terminal);
    const ScopedOutputSink toClient(sink);
    if (!request) {
        PrintError(refusal);
        sink.Exit(EXIT_NOT_RUN);
        return;
    }
    // RunRequest returns before Exit is sent, so the exit status follows the command's output.
    sink.Exit(RunRequest(service, *request));
}

}  // namespace

struct CommandService::State {
    explicit State(const Session& session) : service(session) {}

    // The thread keeps a pointer to its entry, so entries live in a std::list, where neither
    // adding others nor splicing moves them.
    struct Connection {
        int fd;
        std::thread thread;
        bool done = false;
    };

    const Session service;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::thread acceptor;
    std::mutex mutex;
    std::list<Connection> connections;  // guarded by mutex
    bool stopped = false;               // guarded by mutex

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
        // Joined outside the lock, since a finishing thread takes the mutex to set done and
        // holding it here would deadlock. The socket is closed only after the join, so the thread
        // never writes to a reused descriptor.
        for (Connection& connection : ended) {
            connection.thread.join();
            ::close(connection.fd);
        }
    }

    size_t Running() {
        std::lock_guard<std::mutex> lock(mutex);
        return connections.size();
    }

    void Start(int fd) {
        // Held until the thread object is stored, so the new thread cannot mark the entry done
        // before then.
        std::lock_guard<std::mutex> lock(mutex);
        connections.push_back({fd, std::thread(), false});
        Connection* connection = &connections.back();
        connection->thread = std::thread([this, connection] {
            Serve(service, connection->fd);
            std::lock_guard<std::mutex> lock(mutex);
            connection->done = true;
        });
    }

    void Accept() {
        for (;;) {
            Reap(false);
            // Asking for no events leaves new clients in the listen queue: with 15 connections
            // held the loop takes one more, with 16 it does not.
            const short listening = Running() < MAX_RUNNING_COMMANDS ? POLLIN : 0;
            pollfd fds[2] = {{wake[0], POLLIN, 0}, {listener, listening, 0}};
            // With every slot taken, look again now and then for one that ended.
            if (::poll(fds, 2, fds[1].events ? -1 : 100) < 0 && errno != EINTR) {
                return;
            }
            if (fds[0].revents != 0) {
                return;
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

CommandService::CommandService(const Session& session) : state_(std::make_shared<State>(session)) {
    const std::string path = ServiceSocketPath(session.home);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating null needs room too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("the state directory's path is too long for its socket '" + path + "'");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket file left behind would make bind fail; having none is fine.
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
        ::pipe2(state_->wake, O_CLOEXEC) != 0) {
        // close and unlink may change errno, which ThrowSystemError reads. The destructor does not
        // run when the constructor throws, so the cleanup is done here.
        const int error = errno;
        ::close(state_->listener);
        ::unlink(path.c_str());
        errno = error;
        ThrowSystemError("listen on", path);
    }
    state_->acceptor = std::thread([state = state_] { state->Accept(); });
}

CommandService::~CommandService() { Stop(); }

// The first call does the work; a later one, such as the destructor's after an explicit Stop,
// returns at once.
void CommandService::Stop() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->stopped) {
            return;
        }
        state_->stopped = true;
    }
    const char stop = 's';
    (void)!::write(state_->wake[1], &stop, 1);
    // Once the acceptor is gone no connection can be added or reaped, so the pass below sees all
    // that are left.
    state_->acceptor.join();
    ::unlink(ServiceSocketPath(state_->service.home).c_str());
    ::close(state_->listener);
    {
        // A client still sending its request is not waited for.
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Shutting down only the reading side ends the wait for a request; a running command can
        // still send its replies, and Reap then waits for it.
        for (State::Connection& connection : state_->connections) {
            ::shutdown(connection.fd, SHUT_RD);
        }
    }
    state_->Reap(true);
    ::close(state_->wake[0]);
    ::close(state_->wake[1]);
}

}  // namespace QuarantineCtl
