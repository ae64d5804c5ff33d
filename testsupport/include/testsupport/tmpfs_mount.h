#pragma once

#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

namespace TestSupport {

// A tmpfs of `size` (mount's "size=" text) mounted on `path`, made when missing, for the
// object's life; Mounted() is false where mounting is not allowed (not root).
class TmpfsMount {
public:
    TmpfsMount(const std::string& path, const std::string& size) : path_(path) {
        ::mkdir(path.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace TestSupport
