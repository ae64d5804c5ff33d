#include "perform_quarantine/perform_quarantine_original_match.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/error.h"
#include "common/no_link_path.h"
#include "common/str_conv.h"
#include "common/unique_fd.h"
#include "minicmn/sha256.h"

namespace Quarantine {
namespace {

constexpr size_t READ_BUFFER_SIZE = 0x10000;

[[noreturn]] void ThrowPosix(const std::string& message, int errnum) {
    throw COMMON_LOGIC_ERROR(message).AddSubError(COMMON_POSIX_ERROR(errnum));
}

std::string Sha256Of(int fd, const std::string& path) {
    minicmn_SHA256Context context;
    minicmn_SHA256ContextInit(&context);
    std::vector<char> buffer(READ_BUFFER_SIZE);
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        // A signal arrived before any data was read; the hash is unaffected, so the read is
        // repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Saved before the context is discarded, as that call may change errno.
            const int errnum = errno;
            minicmn_SHA256ContextDiscard(&context);
            ThrowPosix("Can't read '" + path + "'", errnum);
        }
        if (got == 0) {
            break;
        }
        minicmn_SHA256ContextUpdate(&context, buffer.data(), static_cast<size_t>(got));
    }
    uint8_t digest[MINICMN_SHA256_DIGEST_SIZE];
    minicmn_SHA256ContextFinal(&context, digest);
    std::string hex;
    Common::ToHexStringUpper(hex, digest, sizeof(digest));
    return hex;
}

// The directory of a path, opened without following a link in any component, and the
// path's name in it.
struct Parent {
    Common::UniqueFd directory;
    std::string name;
};

// The match, and for Archived the identity of the file that was hashed. A link anywhere in
// the path is Different: whatever it leads to is not the original's place.
OriginalMatch Inspect(const std::string& path, uint64_t size, const std::string& sha256, Parent& parent,
                      struct stat& identity) {
    parent.directory.Reset(Common::OpenParentNoLinks(path, parent.name));
    int errnum = parent.directory.Valid() ? 0 : errno;
    Common::UniqueFd fd;
    if (errnum == 0) {
        // Non-blocking, so that a FIFO put in the file's place cannot hold the start-up.
        fd.Reset(openat(parent.directory.Get(), parent.name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        errnum = fd.Valid() ? 0 : errno;
    }
    if (errnum == ENOENT || errnum == ENOTDIR) {
        return OriginalMatch::Missing;
    }
    if (errnum == ELOOP || errnum == ENXIO) {
        return OriginalMatch::Different;
    }
    if (errnum != 0) {
        ThrowPosix("Can't open '" + path + "'", errnum);
    }
    if (fstat(fd.Get(), &identity) != 0) {
        ThrowPosix("Can't look at '" + path + "'", errno);
    }
    if (!S_ISREG(identity.st_mode) || static_cast<uint64_t>(identity.st_size) != size) {
        return OriginalMatch::Different;
    }
    return strcasecmp(Sha256Of(fd.Get(), path).c_str(), sha256.c_str()) == 0 ? OriginalMatch::Archived
                                                                             : OriginalMatch::Different;
}

}  // namespace

OriginalMatch MatchArchivedOriginal(const std::string& path, uint64_t size, const std::string& sha256) {
    Parent parent;
    struct stat identity {};
    return Inspect(path, size, sha256, parent, identity);
}

OriginalMatch DeleteOriginalIfArchived(const std::string& path, uint64_t size, const std::string& sha256) {
    Parent parent;
    struct stat identity {};
    const OriginalMatch match = Inspect(path, size, sha256, parent, identity);
    if (match != OriginalMatch::Archived) {
        return match;
    }
    const int directory = parent.directory.Get();
    struct stat now {};
    if (fstatat(directory, parent.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != identity.st_dev || now.st_ino != identity.st_ino) {
        // Replaced since it was compared: what is there now is not known to be archived.
        return OriginalMatch::Different;
    }
    if (unlinkat(directory, parent.name.c_str(), 0) != 0) {
        ThrowPosix("Can't delete '" + path + "'", errno);
    }
    return OriginalMatch::Archived;
}

bool OriginalEntryExists(const std::string& path) {
    std::string name;
    const Common::UniqueFd directory(Common::OpenParentNoLinks(path, name));
    struct stat status {};
    return directory.Valid() && fstatat(directory.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace Quarantine
