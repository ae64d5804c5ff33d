/*
 * Runs MD5, SHA-1 and SHA-256 through OpenSSL's EVP interface behind an untyped state pointer. A
 * state goes from init through any number of updates to either final or free, both of which end
 * it. Library failures abort the process, so callers have no result to check.
 */
#include "digest_evp.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>

static const EVP_MD* algorithm_of(digest_evp_algorithm algorithm) {
    switch (algorithm) {
        case DIGEST_EVP_MD5:
            return EVP_md5();
        case DIGEST_EVP_SHA1:
            return EVP_sha1();
        case DIGEST_EVP_SHA256:
            return EVP_sha256();
    }
    return NULL;
}

static void digest_failed(const char* what) {
    fprintf(stderr, "minicmn: digest %s failed\n", what);
    abort();
}

void* digest_evp_init(digest_evp_algorithm algorithm) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (!context || EVP_DigestInit_ex(context, algorithm_of(algorithm), NULL) != 1)
        digest_failed("initialisation");
    return context;
}

void digest_evp_update(void* state, const void* bytes, size_t length) {
    /* An empty piece leaves the digest unchanged, and bytes is not looked at. */
    if (length == 0) return;
    if (EVP_DigestUpdate((EVP_MD_CTX*)state, bytes, length) != 1) digest_failed("update");
}

void digest_evp_final(void* state, uint8_t* digest) {
    /* No length is requested because the algorithm fixes it: digest needs room for 16, 20 or 32
       bytes. */
    if (EVP_DigestFinal_ex((EVP_MD_CTX*)state, digest, NULL) != 1) digest_failed("finalisation");
    EVP_MD_CTX_free((EVP_MD_CTX*)state);
}

void digest_evp_free(void* state) { EVP_MD_CTX_free((EVP_MD_CTX*)state); }
