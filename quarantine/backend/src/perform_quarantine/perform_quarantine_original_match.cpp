/*
 * Compares the file at a path with the size and SHA-256 of an archive, and on request deletes it
 * on a match. Both public functions go through Inspect, which opens the path once and takes type,
 * size and hash from that one descriptor. The stat data it fills in lets the deletion check that
 * the name still leads to the inode that was hashed.
 */
#include "perform_quarantine/perform_quarantine_original_match.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/error.h"
#include "common/str_conv.h"
#include "minicmn/sha256.h"

namespace Quarantine {
namespace {

constexpr size_t READ_BUFFER_SIZE = 0x10000;

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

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

// The match, and for Archived the identity of the file that was hashed.
OriginalMatch Inspect(const std::string& path, uint64_t size, const std::string& sha256,
                      struct stat& identity) {
    // Non-blocking, so that a FIFO put in the file's place cannot hold the start-up.
    const Descriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.Get() < 0) {
        const int errnum = errno;
        if (errnum == ENOENT || errnum == ENOTDIR) {
            return OriginalMatch::Missing;
        }
        // ELOOP is what O_NOFOLLOW gives for a symbolic link, ENXIO what a socket gives: something
        // is there, but no regular file.
        if (errnum == ELOOP || errnum == ENXIO) {
            return OriginalMatch::Different;
        }
        ThrowPosix("Can't open '" + path + "'", errnum);
    }
    if (fstat(fd.Get(), &identity) != 0) {
        ThrowPosix("Can't look at '" + path + "'", errno);
    }
    // Type and size come first, so a file of another length is settled without reading its
    // content. A FIFO opened above ends here too.
    if (!S_ISREG(identity.st_mode) || static_cast<uint64_t>(identity.st_size) != size) {
        return OriginalMatch::Different;
    }
    // Sha256Of gives upper-case hex; ignoring case also accepts a lower-case hash from the caller.
    return strcasecmp(Sha256Of(fd.Get(), path).c_str(), sha256.c_str()) == 0 ? OriginalMatch::Archived
                                                                             : OriginalMatch::Different;
}

}  // namespace

OriginalMatch MatchArchivedOriginal(const std::string& path, uint64_t size, const std::string& sha256) {
    struct stat identity {};
    return Inspect(path, size, sha256, identity);
}

OriginalMatch DeleteOriginalIfArchived(const std::string& path, uint64_t size, const std::string& sha256) {
    struct stat identity {};
    const OriginalMatch match = Inspect(path, size, sha256, identity);
    if (match != OriginalMatch::Archived) {
        return match;
    }
    struct stat now {};
    // unlink works by name, not by descriptor, so the name is looked up again, without following a
    // link. A name that has vanished by now also gives Different, not Missing.
    if (lstat(path.c_str(), &now) != 0 || now.st_dev != identity.st_dev || now.st_ino != identity.st_ino) {
        // Replaced since it was compared: what is there now is not known to be archived.
        return OriginalMatch::Different;
    }
    if (unlink(path.c_str()) != 0) {
        ThrowPosix("Can't delete '" + path + "'", errno);
    }
    return OriginalMatch::Archived;
}

}  // namespace Quarantine
