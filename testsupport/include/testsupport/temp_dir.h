/*
 * Creates uniquely named scratch directories with mkdtemp and deletes the whole tree with an nftw
 * walk when the owning object is destroyed.
 */
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <ftw.h>
#include <unistd.h>

namespace TestSupport {

// A fresh directory under `base` (by default $TMPDIR, or /tmp), removed with its content on
// destruction.
class TempDir {
public:
    explicit TempDir(const std::string& base = DefaultBase()) {
        std::string pattern = base + "/qt-test-XXXXXX";
        // mkdtemp replaces the six X characters inside `pattern` itself, so the string holds the
        // real path afterwards.
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    // FTW_DEPTH reports content before its directory, which is then empty when removed; FTW_PHYS
    // keeps the walk from following symbolic links.
    ~TempDir() { nftw(path_.c_str(), &RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    static std::string DefaultBase() {
        const char* base = std::getenv("TMPDIR");
        return base && *base ? base : "/tmp";
    }

private:
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
        ::remove(path);
        return 0;
    }
    std::string path_;
};

}  // namespace TestSupport
