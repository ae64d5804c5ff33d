#pragma once

// The systemd end of $NOTIFY_SOCKET, for tests of the daemon's notifications.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace E2e {

// A datagram socket bound at `path`, read as systemd reads the notification socket.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path) : path_(path), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
    }
    std::string Variable() const { return "NOTIFY_SOCKET=" + path_; }

    // The next notification; none when none came within the patience.
    std::optional<std::string> Next(std::chrono::milliseconds patience) {
        pollfd ready{fd_.Get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(patience.count())) != 1) {
            return std::nullopt;
        }
        return Receive();
    }
    // A notification already sent; none when there is none.
    std::optional<std::string> Pending() {
        pollfd ready{fd_.Get(), POLLIN, 0};
        return ::poll(&ready, 1, 0) == 1 ? Receive() : std::nullopt;
    }

private:
    std::optional<std::string> Receive() {
        char buffer[4096];
        const ssize_t length = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
        return length < 0 ? std::nullopt : std::optional<std::string>(std::string(buffer, static_cast<size_t>(length)));
    }

    const std::string path_;
    const Common::UniqueFd fd_;
};

// True when the notification holds the line `assignment` ("READY=1").
inline bool Says(const std::optional<std::string>& notification, const std::string& assignment) {
    return notification && ("\n" + *notification + "\n").find("\n" + assignment + "\n") != std::string::npos;
}

}  // namespace E2e
