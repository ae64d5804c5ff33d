#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "common/non_copyable.h"

namespace Quarantine {

// The original file of a quarantine. Its directory is held open from before the backup on, so
// every later step reaches the very directory the file was archived from, whatever is renamed
// or linked in place of a directory of its path meanwhile; and the file counts as the archived
// one only while device, inode, size and modification time are the recorded ones.
class OriginalFile : public Common::NonCopyable {
public:
    // Opens the directory of `path` and records the file it holds under the path's name.
    // Throws when there is no regular file of that name.
    explicit OriginalFile(const std::string& path);
    ~OriginalFile();

    // After the backup: throws (ErrorConflict) unless the path still leads to the held
    // directory, the file there is the recorded one, and `archivedSize` bytes are its size.
    void VerifyArchived(uint64_t archivedSize) const;
    // Throws (ErrorConflict) unless the held directory still holds the recorded file.
    void VerifyUnchanged() const;
    // A path of the file through the held directory, which no directory of the original path
    // can redirect.
    std::string AnchoredPath() const;

private:
    [[noreturn]] void ThrowChanged(int errnum) const;

    const std::string path_;
    const std::string name_;
    int directory_ = -1;
    struct stat recorded_ {};
};

}  // namespace Quarantine
