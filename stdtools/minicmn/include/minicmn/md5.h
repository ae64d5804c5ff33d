#pragma once

/* MD5 digest, updated block by block while data streams through.
 *
 * A context must be ended by minicmn_MD5ContextFinal or, when the digest is
 * no longer wanted, minicmn_MD5ContextDiscard: both release what Init took.
 * A context is used by one thread at a time. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MINICMN_MD5_DIGEST_SIZE 16

typedef struct _minicmn_MD5Context {
    void* evp; /* the library's digest state; NULL once ended */
} minicmn_MD5Context;

void minicmn_MD5ContextInit(minicmn_MD5Context* context);
void minicmn_MD5ContextUpdate(minicmn_MD5Context* context, const void* bytes, size_t length);
void minicmn_MD5ContextFinal(minicmn_MD5Context* context, uint8_t digest[MINICMN_MD5_DIGEST_SIZE]);
void minicmn_MD5ContextDiscard(minicmn_MD5Context* context);

#ifdef __cplusplus
}
#endif
