#pragma once

#include <optional>
#include <string>
#include <vector>

namespace QuarantineCtl {

// Runs the command line `words` (after the program's name) in the service that holds `home`,
// its output written here as it comes; the command's exit status. None when no service
// listens there (the caller runs the command itself).
std::optional<int> RunInService(const std::string& home, const std::vector<std::string>& words);

}  // namespace QuarantineCtl
