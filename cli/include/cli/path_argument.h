#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace QuarantineCtl {

// A relative path made full against this process's working directory (a full path is left as
// it is): the working directory as the kernel names it, then the path's components, "." and
// empty ones dropped, ".." taken back. No symbolic link is followed: a link on the way stays in
// the path for the add-on to refuse, and a ".." right after a component that is not a directory
// of its own (a link, say) is refused here, since the kernel would climb out of the link's target.
// Throws std::runtime_error.
std::string FullPathOf(const std::string& path);

// The name of the transform below, by which the words that hold paths are found.
inline constexpr char PATH_ARGUMENT[] = "PATH";

// A transform for an option whose values are paths: each is made full by FullPathOf.
CLI::Validator PathArgument();

// Whether the option's values are paths (it has the transform above).
bool IsPathOption(CLI::Option& option);

}  // namespace QuarantineCtl
