// Sends the input to the service's line reader over a socket, in messages whose size the first
// byte chooses, with a line limit it chooses too, and decodes every line as a request and as a
// reply. Beyond what the sanitizers see: no line is longer than the limit, the lines are the
// input as it stands, and what decodes encodes again to the same request or reply.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "cli/service_protocol.h"
#include "private_home.h"

namespace {

struct Socket {
    Socket() {
        // A stream, as the service's: a packet socket would drop what a receive leaves of a
        // piece, and the reader takes no more than it may keep. Pieces reach it as the kernel
        // joins or splits them.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            CliFuzz::Fail("socketpair");
        }
    }
    ~Socket() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

void Send(int fd, const uint8_t* data, size_t size, size_t piece) {
    for (size_t at = 0; at < size; at += piece) {
        const size_t length = size - at < piece ? size - at : piece;
        if (::send(fd, data + at, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
            break;  // the reader stopped at a fault of the stream
        }
    }
    ::shutdown(fd, SHUT_WR);
}

void CheckRoundTrips(const std::string& line) {
    try {
        const QuarantineCtl::ServiceRequest request = QuarantineCtl::DecodeRequest(line);
        const QuarantineCtl::ServiceRequest again =
            QuarantineCtl::DecodeRequest(QuarantineCtl::EncodeRequest(request));
        if (again.words != request.words || again.terminal != request.terminal) {
            CliFuzz::Fail("a request reads back changed: " + line);
        }
    } catch (const std::invalid_argument&) {
    }
    try {
        const QuarantineCtl::ServiceReply reply = QuarantineCtl::DecodeReply(line);
        const QuarantineCtl::ServiceReply again = QuarantineCtl::DecodeReply(QuarantineCtl::EncodeReply(reply));
        if (again.kind != reply.kind || again.text != reply.text || again.exitCode != reply.exitCode) {
            CliFuzz::Fail("a reply reads back changed: " + line);
        }
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const size_t kPieces[] = {1, 2, 7, 64, 4096, 65536};
    static const size_t kLimits[] = {0, 1, 16, 100, 4096, QuarantineCtl::MAX_SERVICE_REQUEST};
    const size_t piece = kPieces[data[0] % 6];
    const size_t limit = kLimits[(data[0] / 6) % 6];
    ++data;
    --size;

    Socket socket;
    std::thread sender(Send, socket.fds[1], data, size, piece);
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string buffered;
    size_t at = 0;
    try {
        while (const std::optional<std::string> line = QuarantineCtl::ReadLine(socket.fds[0], buffered, limit)) {
            if (line->size() > limit) {
                CliFuzz::Fail("a line of " + std::to_string(line->size()) + " bytes passed the limit of " +
                              std::to_string(limit));
            }
            if (input.compare(at, line->size(), *line) != 0 || input.size() < at + line->size() + 1 ||
                input[at + line->size()] != '\n') {
                CliFuzz::Fail("a line that is not the input's next line");
            }
            at += line->size() + 1;
            CheckRoundTrips(*line);
        }
        if (at != input.size()) {
            CliFuzz::Fail("the stream ended early, at " + std::to_string(at) + " of " + std::to_string(input.size()));
        }
    } catch (const std::runtime_error&) {
    }
    ::shutdown(socket.fds[0], SHUT_RDWR);
    sender.join();
    return 0;
}
