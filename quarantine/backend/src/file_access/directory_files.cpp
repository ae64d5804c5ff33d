/*
 * Walks one directory without descending and passes its regular files to a callback, throwing when
 * the directory can't be opened or read. The handle is owned by a unique_ptr, so it is closed also
 * when the callback throws.
 */
#include "file_access/directory_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "common/error.h"

namespace Quarantine {
namespace {

struct DirectoryClose {
    void operator()(DIR* handle) const { ::closedir(handle); }
};

Common::Error EnumerationError(const std::string& directory, int cause) {
    Common::Error error = COMMON_LOGIC_ERROR("can't enumerate directory: '" + directory + "'");
    error.AddSubError(COMMON_POSIX_ERROR(cause));
    return error;
}

// Each test guards the next read, so a short name is not read past its end: '..' matches, while
// '.a' and '...' do not.
bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool IsRegularFile(const dirent& entry, const std::string& path) {
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type == DT_REG;
    }
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

void ForEachRegularFile(const std::string& directory,
                        const std::function<void(const std::string& name, const std::string& path)>& visit) {
    // Paths are built as the directory iterator of the common layer builds them.
    std::string base = directory;
    // '/a//' becomes '/a', and '/' itself is kept.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    const std::unique_ptr<DIR, DirectoryClose> handle(::opendir(base.c_str()));
    if (!handle) {
        throw EnumerationError(directory, errno);
    }
    const std::string prefix = base == "/" ? base : base + "/";
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, and
        // earlier calls or `visit` may have left it set.
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (!entry) {
            if (errno != 0) {
                throw EnumerationError(base, errno);
            }
            return;
        }
        if (IsDotOrDotDot(entry->d_name)) {
            continue;
        }
        const std::string name = entry->d_name;
        const std::string path = prefix + name;
        if (IsRegularFile(*entry, path)) {
            visit(name, path);
        }
    }
}

}  // namespace Quarantine
