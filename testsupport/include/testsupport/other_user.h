#pragma once

// The tests run as root play an unprivileged local user in a forked child.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace TestSupport {

// The user (and group) an attacker runs as.
constexpr uid_t kOtherUser = 65534;

// Runs `steps` in a forked child as user and group kOtherUser (the caller runs as root);
// whether they all succeeded. `steps` makes system calls only.
inline bool RunAsOtherUser(const std::function<bool()>& steps) {
    const pid_t child = fork();
    if (child == 0) {
        const bool done = setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0 &&
                          steps();
        _exit(done ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace TestSupport
