/*
 * Decides whether a path belongs to the quarantine itself, first by location and then by file
 * identity. RefuseOwnPath resolves the links in the parent directory, compares the result with
 * each own directory, and then compares device and inode with each own file.
 */
#include "file_access/own_paths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "common/error.h"
#include "common/os_path.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine {
namespace {

// The path with every link of it resolved; empty when it cannot be.
std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool IsInside(const std::string& path, const std::string& directory) {
    // An own directory that can't be resolved arrives empty; without this check its prefix would
    // be '/' and match every absolute path.
    if (directory.empty()) {
        return false;
    }
    // The slash keeps '/q/store2/a' from counting as inside '/q/store'.
    const std::string prefix = directory == "/" ? directory : directory + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

bool IsSameFile(const struct stat& file, const std::string& other) {
    struct stat status {};
    return stat(other.c_str(), &status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino;
}

TaskResult NotAllowed(const std::string& path) {
    return {StatusCode::ErrorNotAllowed,
            SetStatusCode(
                StatusCode::ErrorNotAllowed,
                COMMON_LOGIC_ERROR("Not allowed: '" + path + "' is one of the quarantine's own files"))};
}

}  // namespace

TaskResult RefuseOwnPath(const std::string& path, const OwnPaths& own) {
    const std::string directory = Resolved(Common::GetDirectoryName(path));
    if (directory.empty()) {
        return {StatusCode::Success, Common::Error()};
    }
    // The last component stays unresolved, so a link there is judged as the entry it is, not by
    // its target.
    const std::string resolved = Common::OsPathJoin(directory, Common::GetBaseName(path));
    for (const std::string& ownDirectory : own.directories) {
        if (IsInside(resolved, Resolved(ownDirectory))) {
            return NotAllowed(path);
        }
    }
    // Comes after the directory check, so a missing file is still refused inside an own directory.
    struct stat file {};
    if (lstat(resolved.c_str(), &file) != 0) {
        return {StatusCode::Success, Common::Error()};
    }
    for (const std::string& ownFile : own.files) {
        if (IsSameFile(file, ownFile)) {
            return NotAllowed(path);
        }
    }
    return {StatusCode::Success, Common::Error()};
}

}  // namespace Quarantine
