#pragma once

/* The digest state behind the MD5, SHA-1 and SHA-256 contexts. */

#include <stddef.h>
#include <stdint.h>

typedef enum { DIGEST_EVP_MD5, DIGEST_EVP_SHA1, DIGEST_EVP_SHA256 } digest_evp_algorithm;

/* Each returns or takes the library state; a failure of the library (only
 * when memory is exhausted) ends the process, as no caller could continue
 * hashing a stream it has already consumed. */
void* digest_evp_init(digest_evp_algorithm algorithm);
void digest_evp_update(void* state, const void* bytes, size_t length);
/* Writes the digest and frees the state. */
void digest_evp_final(void* state, uint8_t* digest);
void digest_evp_free(void* state);
