#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "quarantine/backend/task.h"

namespace ImpersonationAPI {
class ImpersonationProvider;
class UserIdentity;
}  // namespace ImpersonationAPI

namespace Quarantine {

using ValidationLogger = std::function<void(int level, const std::string& text)>;

// Whether `path` names a regular file that a request may work on. `attributes` and `user`
// receive the file's attribute bits and the identity of its user; nothing fills them on this
// platform (0 and none).
TaskResult ValidateFilePath(const std::string& path, uint64_t& attributes,
                            std::shared_ptr<ImpersonationAPI::UserIdentity>& user,
                            ImpersonationAPI::ImpersonationProvider& impersonation,
                            const ValidationLogger& log);

// Whether files can be created in `directory`: creates the new file `probeName` there and
// removes it again. An existing entry of that name is never touched (the check then fails).
// `userName` is not used on this platform.
TaskResult ValidateDirectoryIsWritable(const std::string& directory, const std::string& probeName,
                                       const std::string& userName);

// Always false: this platform has no encrypted locations a quarantine must refuse.
bool IsPathEncrypted(const std::string& path);

}  // namespace Quarantine
