/*
 * Declares an incremental HMAC-SHA1 that owns its OpenSSL context.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Declared by hand so that includers need no OpenSSL header.
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace PkZip {

// HMAC-SHA1 through OpenSSL's EVP_MAC interface.
class HmacSha1 {
public:
    static constexpr size_t kDigestSize = 20;

    HmacSha1(const uint8_t* key, size_t key_length);
    // A copy would free the same context twice.
    HmacSha1(const HmacSha1&) = delete;
    HmacSha1& operator=(const HmacSha1&) = delete;
    ~HmacSha1();

    void Update(const uint8_t* data, size_t length);
    void Final(uint8_t (&digest)[kDigestSize]);

private:
    EVP_MAC_CTX* ctx_ = nullptr;
};

}  // namespace PkZip
