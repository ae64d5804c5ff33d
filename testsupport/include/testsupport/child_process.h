#pragma once

// A child process running a program (typically a copy of a system one) with one argument.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>

namespace TestSupport {

// The constructor returns once the exec happened (or the child failed to exec and exited 127);
// the destructor kills and reaps a child still running.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::string& argument) {
        int sync[2];
        if (pipe2(sync, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2");
        }
        pid_ = fork();
        if (pid_ == 0) {
            execl(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(sync[1]);
        char byte;
        // The write end closes with the exec (or the exit of a failed child).
        while (read(sync[0], &byte, 1) < 0 && errno == EINTR) {
        }
        close(sync[0]);
    }
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // The signal that ended the child (0 when it exited).
    int Wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    // Alive and not yet a zombie waiting to be reaped.
    bool Running() const { return kill(pid_, 0) == 0 && !Zombie(); }

private:
    bool Zombie() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && line.compare(close + 2, 1, "Z") == 0;
    }
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace TestSupport
