#pragma once

#include <cstdint>
#include <string>

#include "common/unique_fd.h"
#include "quarantine/legacy/quarantine_info_serializer.h"
#include "upgrade_quarantine.h"

namespace Quarantine {

// The placeholder the older layout left at the original location: a regular file of at
// most this many bytes. Anything else at that path is a user's file and is left alone.
inline constexpr int64_t kPlaceholderMaxSize = 16;

// The dot file of a legacy record: the original file name, with a "." in front unless it
// has one, in the original location. The record is not trusted: the name must be one plain
// path component and the location an absolute path without "." or ".." components or empty
// ones; otherwise throws Common::Error with ErrorBadPath.
std::string DotFilePath(const Legacy::ArchiveMeta& meta);

// The path of a placeholder is resolved, by each of these, without following a symbolic link in
// any component: with one on the way it is no placeholder (ErrorConflict).

// Checks that `path` is a placeholder (a regular file, not a link, at most
// kPlaceholderMaxSize bytes, last modified no later than `notAfter` seconds) and returns which
// file it is. Throws Common::Error with ErrorConflict when it is not.
DotFileIdentity CheckPlaceholder(const std::string& path, int64_t notAfter);

// Writes kPlaceholderMaxSize zero bytes at the placeholder's start, as the older layout's
// conversion always did, and puts its access and modification times back so that a repeated
// conversion finds the same placeholder. Throws Common::Error (ErrorConflict when the path
// is no longer that file).
void ZeroPlaceholder(const std::string& path, const DotFileIdentity& identity);

// The placeholder as verified, its directory held: the path it gives for the deletion leads
// into that very directory, whatever is renamed or linked in place of a directory of the
// placeholder's path meanwhile.
class VerifiedPlaceholder {
public:
    VerifiedPlaceholder(Common::UniqueFd directory, std::string name);
    // Valid while this lives.
    std::string DeletionPath() const;

private:
    Common::UniqueFd directory_;
    std::string name_;
};

// Throws Common::Error with ErrorConflict when the path is no longer the placeholder.
VerifiedPlaceholder VerifyPlaceholder(const std::string& path, const DotFileIdentity& identity);

}  // namespace Quarantine
