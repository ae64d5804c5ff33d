#pragma once

/* SHA-256 digest, updated block by block while data streams through.
 *
 * A context must be ended by minicmn_SHA256ContextFinal or, when the digest is
 * no longer wanted, minicmn_SHA256ContextDiscard: both release what Init took.
 * A context is used by one thread at a time. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MINICMN_SHA256_DIGEST_SIZE 32

typedef struct _minicmn_SHA256Context {
    void* evp; /* the library's digest state; NULL once ended */
} minicmn_SHA256Context;

void minicmn_SHA256ContextInit(minicmn_SHA256Context* context);
void minicmn_SHA256ContextUpdate(minicmn_SHA256Context* context, const void* bytes, size_t length);
void minicmn_SHA256ContextFinal(minicmn_SHA256Context* context, uint8_t digest[MINICMN_SHA256_DIGEST_SIZE]);
void minicmn_SHA256ContextDiscard(minicmn_SHA256Context* context);

#ifdef __cplusplus
}
#endif
