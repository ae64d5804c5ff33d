#pragma once

#include <string>
#include <vector>

#include "quarantine/backend/task.h"

namespace Quarantine {

// The quarantine's own files: a quarantine of one of them would nest an archive (and leave its
// row without a file) or take the setup away (the next start would write a default one).
struct OwnPaths {
    std::vector<std::string> directories;  // everything inside is the quarantine's
    std::vector<std::string> files;
};

// ErrorNotAllowed when `path` lies inside one of the directories or is one of the files, also
// when reached through links or another hard link of such a file; Success otherwise, and
// when the path cannot be resolved (the other checks report that).
TaskResult RefuseOwnPath(const std::string& path, const OwnPaths& own);

}  // namespace Quarantine
