#include "perform_quarantine/perform_quarantine_recovery.h"


#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/os_path.h"
#include "common/uuid.h"
#include "file_access/directory_files.h"
#include "log_levels.h"
#include "perform_quarantine/perform_quarantine_original.h"
#include "perform_quarantine/perform_quarantine_original_match.h"
#include "quarantine/core/archive_meta.h"

namespace Quarantine {
namespace {

// IDs side by side in one block, sorted, and walked in step: a hundred thousand strings each
// on a heap block of its own made a search a cache miss per comparison, a quarter of the
// start-up.
using UuidKey = std::array<char, 36>;

struct KeyedIndex {
    UuidKey key;
    size_t index;  // into the IDs the key was made of
};

// The IDs of UUID length (no other names an archive file of the listing) as keys, sorted.
std::vector<KeyedIndex> SortedKeys(size_t count, const std::function<const std::string&(size_t)>& idAt) {
    std::vector<KeyedIndex> keys;
    keys.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        // An ID of another length is left out on both sides, so it is neither copied past the
        // key's 36 bytes nor matched with anything.
        const std::string& id = idAt(index);
        if (id.size() == std::tuple_size<UuidKey>::value) {
            keys.push_back({{}, index});
            std::memcpy(keys.back().key.data(), id.data(), id.size());
        }
    }
    const auto before = [](const KeyedIndex& one, const KeyedIndex& other) {
        return std::memcmp(one.key.data(), other.key.data(), one.key.size()) < 0;
    };
    // Input that arrives in order, as registered IDs from an ordered query do, costs one pass
    // instead of a sort.
    if (!std::is_sorted(keys.begin(), keys.end(), before)) {
        std::sort(keys.begin(), keys.end(), before);
    }
    return keys;
}

// The indexes of the listed archives whose ID is not registered, in listing order.
std::vector<size_t> UnregisteredIndexes(const std::vector<ArchiveDirectoryEntry>& listed,
                                        const std::vector<std::string>& registered) {
    // The lambdas state a reference return type: a deduced one would be a copy, and SortedKeys
    // would hold a reference to a string already gone.
    const std::vector<KeyedIndex> listedKeys =
        SortedKeys(listed.size(), [&listed](size_t index) -> const std::string& { return listed[index].archiveID; });
    const std::vector<KeyedIndex> registeredKeys =
        SortedKeys(registered.size(), [&registered](size_t index) -> const std::string& { return registered[index]; });
    std::vector<size_t> unregistered;
    auto known = registeredKeys.begin();
    for (const KeyedIndex& archive : listedKeys) {
        int order = -1;
        // known only moves forward, so both lists are passed through once. With listed b, d and
        // registered a, b, c, it stops at b with order 0, so b is registered; for d it skips b and
        // c, reaches the end, and d is unregistered.
        while (known != registeredKeys.end() &&
               (order = std::memcmp(known->key.data(), archive.key.data(), archive.key.size())) < 0) {
            ++known;
        }
        // An order above 0 means the registered list has passed this ID without containing it.
        if (known == registeredKeys.end() || order != 0) {
            unregistered.push_back(archive.index);
        }
    }
    // Back from key order to listing order.
    std::sort(unregistered.begin(), unregistered.end());
    return unregistered;
}

constexpr char ARCHIVE_SUFFIX[] = ".zip";
constexpr char PART_SUFFIX[] = ".part";

// The archive ID of a name that is one followed by the suffix.
template <size_t SuffixSize>
std::optional<std::string> ArchiveIDOf(const std::string& name, const char (&suffix)[SuffixSize]) {
    // The array size counts the terminating null, so ".zip" has 5 and 4 are compared. A name that
    // is only the suffix gives no ID.
    const size_t suffixSize = SuffixSize - 1;
    if (name.size() <= suffixSize || name.compare(name.size() - suffixSize, suffixSize, suffix) != 0) {
        return std::nullopt;
    }
    std::string archiveID = name.substr(0, name.size() - suffixSize);
    if (!Common::IsUuid(archiveID)) {
        return std::nullopt;
    }
    return archiveID;
}

bool IsClosed(ArchiveState state) {
    return state == ArchiveState::Restored || state == ArchiveState::Deleted ||
           state == ArchiveState::DeletedByRetention;
}

std::string ArchivePath(const std::string& archiveDirectory, const std::string& archiveID) {
    return Common::OsPathJoin(archiveDirectory, archiveID + ARCHIVE_SUFFIX);
}

void RecoverArchive(const std::string& archiveID, const std::string& path,
                    const ArchiveRecoveryCallbacks& callbacks) {
    // Asked before the archive is opened, so a leftover with an unreadable meta entry can still be
    // removed.
    if (IsClosed(callbacks.archiveState(archiveID))) {
        Common::DeleteFileIfExist(path);
        callbacks.log(LOG_INFO, "Deleted leftover archive '" + path + "' of a closed history entry");
        return;
    }
    const Core::ArchiveInfo info = Core::ReadArchiveInfo(path);
    // An archive file renamed to another ID would otherwise be registered under an ID its file
    // name doesn't carry. The caller logs the error and the file stays.
    if (info.archive != archiveID) {
        throw COMMON_LOGIC_ERROR("its meta names archive '" + info.archive + "'");
    }
    const std::string original = Core::OriginalPath(info);
    // The archive is deleted only when size and hash both match. If the original can't be read,
    // this throws and the archive stays.
    if (MatchArchivedOriginal(original, info.filesize, info.sha256) == OriginalMatch::Archived) {
        Common::DeleteFileIfExist(path);
        callbacks.log(LOG_INFO, "Removed archive '" + archiveID +
                                    "' of an interrupted quarantine: its original '" + original +
                                    "' is still in place");
        return;
    }
    // Reached when the original is gone or differs, so the archive may be the only copy of these
    // bytes.
    callbacks.registerArchive(info);
    callbacks.log(LOG_INFO, "Registered archive '" + archiveID + "' that was found without its record");
}

}  // namespace

ArchiveDirectoryListing ListArchiveDirectory(const std::string& archiveDirectory) {
    // Listed first and handled afterwards, so that the listing never sees its own deletions.
    ArchiveDirectoryListing listing;
    try {
        ForEachRegularFile(archiveDirectory, [&listing](const std::string& name, const std::string& path) {
            if (std::optional<std::string> archiveID = ArchiveIDOf(name, ARCHIVE_SUFFIX)) {
                listing.archives.push_back({std::move(*archiveID), path});
            } else if (std::optional<std::string> partID = ArchiveIDOf(name, PART_SUFFIX)) {
                listing.partials.push_back({std::move(*partID), path});
            }
        });
    } catch (const Common::Error& error) {
        listing.error = error;
    }
    return listing;
}

void RecoverUnregisteredArchives(const ArchiveDirectoryListing& listing,
                                 const ArchiveRecoveryCallbacks& callbacks) {
    const char* const failure = "Failed to look for unregistered archives: ";
    if (!listing.error.Success()) {
        callbacks.log(LOG_ERROR, failure + listing.error.ToCompactString());
        return;
    }
    // Saves the database query when there is nothing to compare.
    if (listing.archives.empty()) {
        return;
    }
    std::vector<std::string> registered;
    try {
        registered = callbacks.registeredArchiveIDs();
    } catch (const Common::Error& error) {
        // Going on with an empty list would make the archives look unregistered, so the pass ends
        // here.
        callbacks.log(LOG_ERROR, failure + error.ToCompactString());
        return;
    }
    for (const size_t index : UnregisteredIndexes(listing.archives, registered)) {
        const ArchiveDirectoryEntry& archive = listing.archives[index];
        // The try is inside the loop, so a failure costs only this archive its recovery.
        try {
            RecoverArchive(archive.archiveID, archive.path, callbacks);
        } catch (const Common::Error& error) {
            callbacks.log(LOG_ERROR, "Can't recover archive '" + archive.path + "': " + error.ToCompactString());
        }
    }
}

namespace {

// A crash between setting the original aside and deleting it leaves it under its aside name.
void FinishSetAsideOriginal(const std::string& original, const std::string& archiveID,
                            const Core::ArchiveInfo& meta, const std::string& prefix,
                            const ArchiveRecoveryCallbacks& callbacks) {
    // AsideName gives the same name for the same ID as in OriginalFile, so nothing about the move
    // has to be stored.
    const std::string aside = Common::OsPathJoin(Common::GetDirectoryName(original), AsideName(archiveID));
    switch (DeleteOriginalIfArchived(aside, meta.filesize, meta.sha256)) {
        // Neither name leads to a file any more, so the deletion was done before the run ended.
        case OriginalMatch::Missing:
            callbacks.log(LOG_INFO, prefix + " had completed: the original '" + original + "' is gone");
            break;
        case OriginalMatch::Archived:
            callbacks.log(LOG_INFO, prefix + " finished: deleted the original '" + original +
                                        "', set aside as '" + aside + "'");
            break;
        case OriginalMatch::Different:
            callbacks.log(LOG_WARNING, prefix + ": '" + aside +
                                           "' is not the archived file; it is left alone, the archive is kept");
            break;
    }
}

}  // namespace

void FinishInterruptedQuarantine(const std::string& archiveDirectory, const Core::ArchiveInfo& registered,
                                 const ArchiveRecoveryCallbacks& callbacks) {
    const std::string& archiveID = registered.archive;
    const std::string prefix = "Interrupted quarantine of archive '" + archiveID + "'";
    try {
        const std::string original = Core::OriginalPath(registered);
        const std::string archive = ArchivePath(archiveDirectory, archiveID);
        if (!Common::FileExist(archive)) {
            if (!OriginalEntryExists(original)) {
                callbacks.log(LOG_ERROR,
                              prefix + ": both its archive and its original '" + original + "' are missing");
                return;
            }
            callbacks.unregisterArchive(archiveID);
            callbacks.log(LOG_WARNING,
                          prefix + " undone: its archive is missing, the original '" + original + "' stays");
            return;
        }
        // The database keeps no size: the archive's own record has it.
        const Core::ArchiveInfo meta = Core::ReadArchiveInfo(archive);
        switch (DeleteOriginalIfArchived(original, meta.filesize, meta.sha256)) {
            case OriginalMatch::Missing:
                FinishSetAsideOriginal(original, archiveID, meta, prefix, callbacks);
                break;
            case OriginalMatch::Archived:
                callbacks.log(LOG_INFO, prefix + " finished: deleted the original '" + original + "'");
                break;
            case OriginalMatch::Different:
                callbacks.log(LOG_WARNING,
                              prefix + ": '" + original +
                                  "' is not the archived file; it is left alone, the archive is kept");
                break;
        }
    } catch (const Common::Error& error) {
        callbacks.log(LOG_ERROR, "Can't finish the interrupted quarantine of archive '" + archiveID +
                                     "': " + error.ToCompactString());
    }
}

}  // namespace Quarantine
