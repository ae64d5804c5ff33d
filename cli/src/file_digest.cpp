/*
 * Computes the SHA-256 of a regular file as upper-case hexadecimal text, reading it in pieces so
 * that its size does not matter for memory. A failed open, stat or read, a symbolic link on the
 * path or another kind of file ends in a std::runtime_error that names the path.
 */
#include "cli/file_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/no_link_path.h"
#include "common/str_conv.h"
#include "common/unique_fd.h"
#include "minicmn/sha256.h"

namespace QuarantineCtl {
namespace {

constexpr size_t CHUNK = 1 << 16;

std::runtime_error Failure(const std::string& path, const std::string& cause) {
    return std::runtime_error("cannot hash '" + path + "': " + cause);
}

}  // namespace

std::string FileSha256(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
    // below can refuse it.
    const Common::UniqueFd file(Common::OpenNoLinks(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) {
        throw Failure(path, errno == ELOOP ? "a symbolic link on the way" : std::strerror(errno));
    }
    struct stat status {};
    // The open descriptor is examined, not the path, so the file checked is the one that is read.
    if (::fstat(file.Get(), &status) != 0) {
        throw Failure(path, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw Failure(path, "not a regular file");
    }
    minicmn_SHA256Context context;
    minicmn_SHA256ContextInit(&context);
    std::vector<char> chunk(CHUNK);
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Saved first, since discarding the context may change errno.
            const int error = errno;
            minicmn_SHA256ContextDiscard(&context);
            throw Failure(path, std::strerror(error));
        }
        if (got == 0) {
            break;
        }
        // A read may return less than a full chunk, so only the bytes received are hashed: 150000
        // bytes can arrive as 65536, 65536 and 18928.
        minicmn_SHA256ContextUpdate(&context, chunk.data(), static_cast<size_t>(got));
    }
    uint8_t digest[MINICMN_SHA256_DIGEST_SIZE];
    minicmn_SHA256ContextFinal(&context, digest);
    std::string text;
    Common::ToHexStringUpper(text, digest, sizeof digest);
    return text;
}

}  // namespace QuarantineCtl
