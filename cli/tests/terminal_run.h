#pragma once

// Runs a program on a pseudo-terminal of a set width, as it runs in a person's terminal pane.

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace E2e {

struct TerminalRun {
    int status = -1;
    // Standard output and error as the terminal received them (its line discipline makes each
    // "\n" a "\r\n").
    std::string screen;
};

inline TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, unsigned short columns) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty");
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork");
    }
    if (child == 0) {
        ::close(master);
        const int none = ::open("/dev/null", O_RDONLY);
        if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || none < 0 || ::dup2(none, STDIN_FILENO) < 0 ||
            ::dup2(slave, STDOUT_FILENO) < 0 || ::dup2(slave, STDERR_FILENO) < 0) {
            _exit(126);
        }
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(slave);
    TerminalRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
            run.screen.append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO: every process on the terminal has closed it
        }
    }
    ::close(master);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace E2e
