#pragma once

// Steps of an attack by a second, unprivileged user, for tests that run as root.

#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace TestSupport {

// The user (and group) the attacker's steps run as: "nobody" on most systems.
inline constexpr uid_t kOtherUser = 65534;

// Runs `steps` (returning true when they all succeeded) in a forked child that has dropped
// to kOtherUser; true when the child got there and the steps succeeded. The caller's process
// may have threads: the steps make system calls on what the parent prepared, nothing more.
template <typename Steps>
bool AsOtherUser(Steps steps) {
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0;
        _exit(dropped && steps() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A directory (mode 0755) that kOtherUser owns; false when it cannot be made.
inline bool MakeOtherUsersDirectory(const std::string& path) {
    return mkdir(path.c_str(), 0755) == 0 && chown(path.c_str(), kOtherUser, kOtherUser) == 0;
}

// As kOtherUser: moves its `directory` aside and puts a link to `target` in its place.
inline bool SwapForLinkAsOtherUser(const std::string& directory, const std::string& target) {
    const std::string aside = directory + ".real";
    return AsOtherUser([&] {
        return rename(directory.c_str(), aside.c_str()) == 0 && symlink(target.c_str(), directory.c_str()) == 0;
    });
}

}  // namespace TestSupport
