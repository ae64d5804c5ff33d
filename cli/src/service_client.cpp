#include "cli/service_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "cli/command.h"
#include "cli/output.h"
#include "cli/output_sink.h"
#include "cli/service_protocol.h"

namespace QuarantineCtl {
namespace {

// A connected socket to the service, or -1 when none listens.
int ConnectToService(const std::string& home) {
    const std::string path = ServiceSocketPath(home);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // No socket, or one a killed daemon left: nobody serves.
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::optional<int> RunInService(const std::string& home, const std::vector<std::string>& words) {
    const int fd = ConnectToService(home);
    if (fd < 0) {
        return std::nullopt;
    }
    OutputSink& output = CurrentOutput();
    std::optional<int> exitCode;
    try {
        // A service that cannot take the command answers without reading it: its answer is
        // read even when the request could not be sent.
        const bool sent = WriteLine(fd, EncodeRequest({words, output.ErrIsTerminal(), output.ErrColumns(), output.OutColumns()}));
        std::string buffered;
        while (!exitCode) {
            const std::optional<std::string> line = ReadLine(fd, buffered, MAX_SERVICE_REPLY);
            if (!line) {
                throw std::runtime_error(sent ? "the service ended the connection before the command's end"
                                              : "the service closed the connection");
            }
            const ServiceReply reply = DecodeReply(*line);
            if (reply.kind == ServiceReply::Out) {
                output.Out(reply.text);
            } else if (reply.kind == ServiceReply::Err) {
                output.Err(reply.text);
            } else {
                exitCode = reply.exitCode;
            }
        }
    } catch (const std::exception& error) {
        PrintError(std::string("the service on '") + home + "': " + error.what());
        exitCode = EXIT_SOME_FAILED;
    }
    ::close(fd);
    return exitCode;
}

}  // namespace QuarantineCtl
