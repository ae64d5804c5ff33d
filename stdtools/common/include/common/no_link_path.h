#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

namespace Common {

// Path resolution for a service that runs as root beside other users: a user who owns a
// directory on the way could put a symbolic link in place of any component between our check
// and our use. These open a path relative to `dirfd` (or AT_FDCWD; a full path ignores it)
// without following a symbolic link in any component, the last one included, and fail with
// ELOOP when one is met. `flags` and `mode` are those of openat(2); O_NOFOLLOW is implied.
// They return the new descriptor, or -1 with errno set.
int OpenNoLinks(int dirfd, const std::string& path, int flags, mode_t mode = 0);

// The same by a walk of one openat(O_NOFOLLOW) per component, which is what OpenNoLinks falls
// back to on a kernel without openat2(2).
int OpenNoLinksByWalk(int dirfd, const std::string& path, int flags, mode_t mode = 0);

// Splits a full path into its directory, opened by OpenNoLinks (O_DIRECTORY | O_CLOEXEC |
// `directoryFlags`, O_PATH by default), and its last component. Returns the directory's
// descriptor, or -1 with errno set (EINVAL for a path that has no last component, such as "/"
// or one ending in "." or "..").
int OpenParentNoLinks(const std::string& path, std::string& name, int directoryFlags = O_PATH);

}  // namespace Common
