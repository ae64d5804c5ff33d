#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "common/sized_buffer.h"
#include "quarantine/backend/task.h"

namespace ImpersonationAPI {
class ImpersonationProvider;
class UserIdentity;
}  // namespace ImpersonationAPI

namespace Quarantine {

using ValidationLogger = std::function<void(int level, const std::string& text)>;

// Which object of a file system an entry was: its device and inode.
struct FileSystemIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileSystemIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const FileSystemIdentity& other) const { return !(*this == other); }
};

// The directory and the file a request named when it was validated: a task that starts
// later works on these very objects or on none.
struct RequestFileIdentity {
    FileSystemIdentity directory;
    FileSystemIdentity file;
};

FileSystemIdentity IdentityOf(const struct stat& status);

// Whether `path` names a regular file that a request may work on. The path is resolved
// without following a symbolic link in any component (one there is ErrorBadPath), so that
// what is validated is what a later no-link open of the path reaches. `attributes` and `user`
// receive the file's attribute bits and the identity of its user; nothing fills them on this
// platform (0 and none). `identity`, when given, receives the directory and the file found.
TaskResult ValidateFilePath(const std::string& path, uint64_t& attributes,
                            std::shared_ptr<ImpersonationAPI::UserIdentity>& user,
                            ImpersonationAPI::ImpersonationProvider& impersonation,
                            const ValidationLogger& log, RequestFileIdentity* identity = nullptr);

// Whether a caller's file identifier has the driver's form: none (empty) or the driver's
// file id of DMCORE_FILE_ID_SIZE bytes. ErrorBadPath otherwise: the driver would refuse it
// only when the task opens the file.
TaskResult ValidateFileIdentifier(const Common::SizedBuffer& fileid);

// Whether files can be created in `directory`: creates the new file `probeName` there and
// removes it again. An existing entry of that name is never touched (the check then fails).
// `userName` is not used on this platform.
TaskResult ValidateDirectoryIsWritable(const std::string& directory, const std::string& probeName,
                                       const std::string& userName);

// Always false: this platform has no encrypted locations a quarantine must refuse.
bool IsPathEncrypted(const std::string& path);

}  // namespace Quarantine
