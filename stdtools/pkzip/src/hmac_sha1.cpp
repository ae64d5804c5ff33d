/*
 * Computes a keyed SHA-1 digest with one OpenSSL MAC context: the constructor keys it, Update
 * feeds it and Final writes out the 20 bytes. An OpenSSL failure in these steps is thrown as a
 * logic error.
 */
#include "hmac_sha1.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "common/error.h"

namespace PkZip {

HmacSha1::HmacSha1(const uint8_t* key, size_t key_length) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    if (mac != nullptr) {
        ctx_ = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);  // the context keeps its own reference
    }
    char digest[] = OSSL_DIGEST_NAME_SHA1;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // A constructor that throws gets no destructor call, so the context is freed here.
    if (ctx_ == nullptr || EVP_MAC_init(ctx_, key, key_length, params) != 1) {
        EVP_MAC_CTX_free(ctx_);
        ctx_ = nullptr;
        throw COMMON_LOGIC_ERROR("HMAC_Init_ex");
    }
}

HmacSha1::~HmacSha1() { EVP_MAC_CTX_free(ctx_); }

void HmacSha1::Update(const uint8_t* data, size_t length) {
    // Empty input never reaches OpenSSL.
    if (length > 0 && EVP_MAC_update(ctx_, data, length) != 1) {
        throw COMMON_LOGIC_ERROR("HMAC_Update");
    }
}

void HmacSha1::Final(uint8_t (&digest)[kDigestSize]) {
    size_t length = 0;
    if (EVP_MAC_final(ctx_, digest, &length, kDigestSize) != 1 || length != kDigestSize) {
        throw COMMON_LOGIC_ERROR("HMAC_Final");
    }
}

}  // namespace PkZip
