/*
 * Computes three digests of a file in one pass, feeding each block to all of them so that the file
 * is read only once.
 */
#include "dmcore_file_info.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <unistd.h>

#include "abi/dmcore.h"
#include "dmcore_probe.h"

namespace Host::DmCore {
namespace {

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

}  // namespace

// The output needs room for 68 bytes: 16 for MD5, 20 for SHA-1 and 32 for SHA-256.
int32_t ComputeFileHashes(int fd, uint8_t* out) {
    const EVP_MD* kinds[3] = {EVP_md5(), EVP_sha1(), EVP_sha256()};
    Digest digests[3];
    for (int i = 0; i < 3; ++i) {
        digests[i].reset(EVP_MD_CTX_new());
        if (!digests[i] || EVP_DigestInit_ex(digests[i].get(), kinds[i], nullptr) != 1) {
            return DMCORE_E_NO_MEMORY;
        }
    }
    std::vector<uint8_t> buffer(65536);
    off_t offset = 0;
    for (;;) {
        // Reading at explicit offsets leaves the descriptor's own file position alone, so other
        // users of it aren't disturbed.
        const ssize_t got = pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return DriverErrorFromErrno(errno);
        }
        if (got == 0) {
            break;
        }
        for (auto& digest : digests) {
            EVP_DigestUpdate(digest.get(), buffer.data(), static_cast<size_t>(got));
        }
        offset += got;
    }
    // Each digest starts where the one before it ends: 0, then 16, then 16 + 20 = 36.
    const unsigned offsets[3] = {0, 16, 36};
    for (int i = 0; i < 3; ++i) {
        if (EVP_DigestFinal_ex(digests[i].get(), out + offsets[i], nullptr) != 1) {
            return DMCORE_E_IO;
        }
    }
    return DMCORE_OK;
}

}  // namespace Host::DmCore
