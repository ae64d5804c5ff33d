#pragma once

// The MD5 of test data as upper-case hex, computed apart from the code under test.
// For tests that link minicmn.

#include <cstdint>
#include <cstdio>
#include <string>

#include "minicmn/md5.h"

namespace TestSupport {

inline std::string Md5Hex(const std::string& data) {
    minicmn_MD5Context context;
    minicmn_MD5ContextInit(&context);
    minicmn_MD5ContextUpdate(&context, data.data(), data.size());
    uint8_t digest[MINICMN_MD5_DIGEST_SIZE];
    minicmn_MD5ContextFinal(&context, digest);
    std::string hex;
    for (const uint8_t byte : digest) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02X", byte);
        hex += two;
    }
    return hex;
}

}  // namespace TestSupport
