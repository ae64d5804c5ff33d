#pragma once

// A program run as a long-lived child (a service), its output in a file, stopped by signals.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

// Polls `condition` every 20 ms until it holds or `patience` passed; the last answer.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds patience) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts `arguments` (the program first) with `environment` ("NAME=value") added, standard
// output and error appended to `outputPath`. The destructor kills and reaps a child still
// running.
class ServiceProcess {
public:
    ServiceProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const std::string& outputPath) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("fork");
        }
        if (pid_ == 0) {
            const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
                _exit(126);
            }
            for (const std::string& variable : environment) {
                putenv(const_cast<char*>(variable.c_str()));
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~ServiceProcess() {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) { kill(pid_, signal); }
    // The exit status; -1 when it did not exit within `patience` or ended by a signal.
    int WaitForExit(std::chrono::milliseconds patience) {
        int status = 0;
        const bool exited = WaitUntil(
            [&] {
                const pid_t done = waitpid(pid_, &status, WNOHANG);
                return done == pid_;
            },
            patience);
        if (!exited) {
            return -1;
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace TestSupport
