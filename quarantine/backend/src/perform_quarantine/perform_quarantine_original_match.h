#pragma once

#include <cstdint>
#include <string>

namespace Quarantine {

// What stands at the path of a quarantined original, compared with its archive.
enum class OriginalMatch {
    Missing,   // nothing of that name
    Archived,  // a regular file with the archive's size and SHA-256: the archived bytes
    Different  // anything else: another file, a link, a directory
};

// Looks at `path` without following a link in any component (a link there is Different).
// Throws Common::Error when it cannot be looked at.
OriginalMatch MatchArchivedOriginal(const std::string& path, uint64_t size, const std::string& sha256);

// Deletes the file at `path` when it is the archived one, and only the very file that was
// compared (it is opened once, hashed through that descriptor, and the name is removed from
// the directory it was opened in, only while it still leads to it). Returns what was found;
// throws when the deletion fails.
OriginalMatch DeleteOriginalIfArchived(const std::string& path, uint64_t size, const std::string& sha256);

// Whether anything bears the name of `path`, reached without following a link in any component.
bool OriginalEntryExists(const std::string& path);

}  // namespace Quarantine
