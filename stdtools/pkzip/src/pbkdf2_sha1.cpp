// The SHA-1 state must be copied as a plain structure, which only the low-level interface
// offers; OpenSSL 3 marks it deprecated but keeps it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "pbkdf2_sha1.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

namespace PkZip {

namespace {

// The input block of SHA-1, which is also the length of the padded key blocks.
constexpr size_t kBlockSize = 64;
constexpr size_t kDigestSize = SHA_DIGEST_LENGTH;

// The states after the inner and outer padded key blocks, wiped at the end.
class HmacStates {
public:
    explicit HmacStates(const std::string& password) {
        uint8_t key[kBlockSize] = {};
        // A password longer than one block is replaced by its 20-byte digest, as HMAC demands; one
        // of exactly 64 bytes is used as it stands. The zeroes left in key are the padding.
        if (password.size() > kBlockSize) {
            SHA1(reinterpret_cast<const uint8_t*>(password.data()), password.size(), key);
        } else {
            std::memcpy(key, password.data(), password.size());
        }
        uint8_t pad[kBlockSize];
        for (size_t i = 0; i < kBlockSize; ++i) {
            pad[i] = key[i] ^ 0x36;
        }
        // The pad fills exactly one SHA-1 block, so the saved state has already absorbed the key
        // and Mac never needs the password again.
        SHA1_Init(&inner_);
        SHA1_Update(&inner_, pad, kBlockSize);
        for (size_t i = 0; i < kBlockSize; ++i) {
            pad[i] = key[i] ^ 0x5c;
        }
        SHA1_Init(&outer_);
        SHA1_Update(&outer_, pad, kBlockSize);
        OPENSSL_cleanse(key, sizeof key);
        OPENSSL_cleanse(pad, sizeof pad);
    }
    ~HmacStates() {
        OPENSSL_cleanse(&inner_, sizeof inner_);
        OPENSSL_cleanse(&outer_, sizeof outer_);
    }
    HmacStates(const HmacStates&) = delete;
    HmacStates& operator=(const HmacStates&) = delete;

    // digest = HMAC(key, first || second); `digest` may be `first`.
    void Mac(const uint8_t* first, size_t first_length, const uint8_t* second, size_t second_length,
             uint8_t (&digest)[kDigestSize]) const {
        // Working on a copy keeps the keyed states intact for the next call.
        SHA_CTX context = inner_;
        SHA1_Update(&context, first, first_length);
        if (second_length > 0) {
            SHA1_Update(&context, second, second_length);
        }
        // All input has been absorbed by now, so overwriting `first` through digest does no harm.
        SHA1_Final(digest, &context);
        context = outer_;
        SHA1_Update(&context, digest, kDigestSize);
        SHA1_Final(digest, &context);
        OPENSSL_cleanse(&context, sizeof context);
    }

private:
    SHA_CTX inner_;
    SHA_CTX outer_;
};

}  // namespace

void Pbkdf2HmacSha1(const std::string& password, const uint8_t* salt, size_t salt_length, unsigned iterations,
                    uint8_t* out, size_t out_length) {
    const HmacStates hmac(password);
    uint8_t u[kDigestSize];
    uint8_t t[kDigestSize];
    // Each round yields up to 20 bytes: for 66 bytes, blocks 1 to 3 give 20 each and block 4 gives
    // the last 6.
    for (uint32_t block = 1; out_length > 0; ++block) {
        // The block number goes in big-endian, counted from 1.
        const uint8_t index[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                                  static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
        hmac.Mac(salt, salt_length, index, sizeof index, u);
        std::memcpy(t, u, kDigestSize);
        // The call above was the first iteration, so the loop starts at 1. Each step hashes the
        // previous u, and t gathers the XOR of them all.
        for (unsigned i = 1; i < iterations; ++i) {
            hmac.Mac(u, kDigestSize, nullptr, 0, u);
            for (size_t j = 0; j < kDigestSize; ++j) {
                t[j] ^= u[j];
            }
        }
        const size_t taken = std::min(out_length, kDigestSize);
        std::memcpy(out, t, taken);
        out += taken;
        out_length -= taken;
    }
    // Both hold key material; the states in hmac are wiped by its destructor.
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
}

}  // namespace PkZip
