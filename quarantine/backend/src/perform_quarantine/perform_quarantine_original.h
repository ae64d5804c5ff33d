#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/non_copyable.h"
#include "file_access/validate_file_path.h"
#include "vfs/vfs_common.h"

namespace Quarantine {

// The original file of a quarantine. Its directory, and the file itself, are held open from
// before the backup on, so every later step reaches the very directory the file was archived
// from, whatever is renamed or linked in place of a directory of its path meanwhile; and the
// file counts as the archived one only while device, inode, size, modification and change
// time are the recorded ones.
// The name, in its own directory, under which the original of archive `archiveID` waits for
// its deletion: made of the archive ID, so that the next start finds it after a crash.
std::string AsideName(const std::string& archiveID);

class OriginalFile : public Common::NonCopyable {
public:
    // Opens the directory of `path`, without following a symbolic link in any component, and
    // the regular file of the path's name in it, and records that file. Throws when there is
    // no regular file of that name, and (ErrorConflict) when the path has a link or, with
    // `posted`, the directory or the file is not the one found when the request was posted.
    // The file is set aside under a name made of `archiveID`.
    OriginalFile(const std::string& path, const std::string& archiveID,
                 const std::optional<RequestFileIdentity>& posted);
    ~OriginalFile();

    // After the backup: throws (ErrorConflict) unless the backup read the recorded file
    // (`read`), the held directory still holds it unchanged, and `archivedSize` bytes are its
    // size.
    void VerifyArchived(uint64_t archivedSize, const VirtFS::VfsFileIdentity& read) const;
    // Throws (ErrorConflict) unless the held directory still holds the recorded file.
    void VerifyUnchanged() const;
    // Moves the recorded file to a private name in the held directory and returns a path of
    // it there, which no directory of the original path can redirect; nothing else is ever
    // deleted through that path. Throws (ErrorConflict, the entry moved back) when what was
    // moved is not the recorded file.
    std::string SetAside();
    // Gives the file set aside its name back (after a failed delete).
    void PutBack();
    // Where the file set aside is now (or was when it was deleted): the image path of the
    // processes still running it.
    std::string AsidePath() const;

private:
    // Moves the entry `from` to `to` in the held directory without replacing anything.
    void Rename(const std::string& from, const std::string& to) const;
    [[noreturn]] void ThrowChanged(int errnum) const;
    [[noreturn]] void ThrowNotPosted(const std::string& reason) const;

    const std::string path_;
    const std::string name_;
    const std::string asideName_;
    int directory_ = -1;
    // Keeps the inode number from being given to another file while the quarantine runs.
    int file_ = -1;
    struct stat recorded_ {};
};

}  // namespace Quarantine
