#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace PkZip {

// PBKDF2 with HMAC-SHA1 (RFC 8018): `out_length` bytes of key material into `out`. The same
// bytes as OpenSSL's PKCS5_PBKDF2_HMAC, at a third of its time: the two padded key blocks are
// hashed once and their SHA-1 states copied for every iteration, where OpenSSL sets up an
// HMAC context (allocations and all) twice per iteration. Every encrypted entry written or
// read costs one derivation of 1,000 iterations, a large share of the CPU time of quarantining
// a small file.
void Pbkdf2HmacSha1(const std::string& password, const uint8_t* salt, size_t salt_length, unsigned iterations,
                    uint8_t* out, size_t out_length);

}  // namespace PkZip
