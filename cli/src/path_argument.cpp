/*
 * Makes a relative path absolute by text, without resolving symbolic links, and offers this as a
 * command-line validator that rewrites the argument in place. FullPathOf() appends the path's
 * components to those of the working directory and works off "." and ".." as it goes.
 * IsPathOption() recognises the options that carry the validator by its name.
 */
#include "cli/path_argument.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace QuarantineCtl {
namespace {

std::string WorkingDirectory() {
    std::vector<char> buffer(4096);
    // ERANGE means that the buffer is too small: it is doubled until the path fits.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            throw std::runtime_error(std::string("can't tell the working directory: ") + std::strerror(errno));
        }
        buffer.resize(buffer.size() * 2);
    }
    // A working directory that was removed or lies outside this process's root.
    if (buffer[0] != '/') {
        throw std::runtime_error("the working directory is not reachable from the root");
    }
    return buffer.data();
}

std::string Joined(const std::vector<std::string>& components) {
    std::string path;
    for (const std::string& component : components) {
        path += "/" + component;
    }
    return path.empty() ? "/" : path;
}

// lstat() doesn't follow links, so a link to a directory gives false.
bool IsOwnDirectory(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

std::string FullPathOf(const std::string& path) {
    if (path.empty()) {
        throw std::runtime_error("an empty path names no file");
    }
    // An absolute path is returned as given, with any "." or ".." still in it.
    if (path[0] == '/') {
        return path;
    }
    std::vector<std::string> components;
    const std::string base = WorkingDirectory();
    // Starts at 1 to skip the leading slash; for "/" the loop adds nothing.
    for (size_t start = 1; start < base.size();) {
        const size_t end = std::min(base.find('/', start), base.size());
        components.push_back(base.substr(start, end - start));
        start = end + 1;
    }
    // Components taken from the path itself, after those of the working directory.
    size_t given = 0;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        if (component != "..") {
            components.push_back(component);
            ++given;
            continue;
        }
        // From /srv/box, "a/../../b" first drops "a", after checking that /srv/box/a is a
        // directory, then "box" unchecked, and ends as /srv/b. The check matters because the
        // parent of a link's target may be elsewhere; getcwd() gives a path free of links, so its
        // components need none.
        if (given > 0) {
            if (!IsOwnDirectory(Joined(components))) {
                throw std::runtime_error("'" + path + "': '..' after '" + components.back() +
                                         "', which is not a directory (symbolic links are not followed)");
            }
            --given;
        }
        // At the root ".." stays at the root.
        if (!components.empty()) {
            components.pop_back();
        }
    }
    return Joined(components);
}

CLI::Validator PathArgument() {
    return CLI::Validator(
        [](std::string& value) {
            try {
                value = FullPathOf(value);
            } catch (const std::runtime_error& error) {
                // The library takes a non-empty string as the error to show and an empty one as
                // success.
                return std::string(error.what());
            }
            return std::string();
        },
        "", PATH_ARGUMENT);
}

bool IsPathOption(CLI::Option& option) {
    try {
        // The library throws when no validator of that name is attached, so the exception is the
        // ordinary "no".
        return option.get_validator(PATH_ARGUMENT) != nullptr;
    } catch (const CLI::OptionNotFound&) {
        return false;
    }
}

}  // namespace QuarantineCtl
