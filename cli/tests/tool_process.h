#pragma once

// quarantinectl run as a process of its own, in the background, on a state directory: for
// tests that signal it or run two at once.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/files.h"

extern char** environ;

namespace E2e {

class ToolProcess {
public:
    // Starts the tool with `arguments` on the state directory `home`; its standard output and
    // error go to `outputPrefix` + ".out" / ".err".
    ToolProcess(const std::string& home, const std::vector<std::string>& arguments,
                const std::string& outputPrefix)
        : outPath_(outputPrefix + ".out"), errPath_(outputPrefix + ".err") {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> words = {QT_QUARANTINECTL, "--home", home};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, QT_QUARANTINECTL, &actions, nullptr, argv.data(), environ) != 0) {
            ADD_FAILURE() << "can't start " << QT_QUARANTINECTL;
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ToolProcess() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const { kill(pid_, signal); }
    // The exit status, or minus the signal that ended it.
    int Wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    }
    // Ended (and reaped) within `milliseconds`.
    bool EndsWithin(int milliseconds, int& result) {
        for (int waited = 0; waited <= milliseconds; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                result = WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
                return true;
            }
            usleep(10000);
        }
        return false;
    }
    std::string Out() const { return TestSupport::ReadFile(outPath_); }
    std::string Err() const { return TestSupport::ReadFile(errPath_); }

private:
    const std::string outPath_;
    const std::string errPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace E2e
