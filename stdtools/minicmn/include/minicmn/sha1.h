#pragma once

/* SHA-1 digest, updated block by block while data streams through.
 *
 * A context must be ended by minicmn_SHA1ContextFinal or, when the digest is
 * no longer wanted, minicmn_SHA1ContextDiscard: both release what Init took.
 * A context is used by one thread at a time. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MINICMN_SHA1_DIGEST_SIZE 20

typedef struct _minicmn_SHA1Context {
    void* evp; /* the library's digest state; NULL once ended */
} minicmn_SHA1Context;

void minicmn_SHA1ContextInit(minicmn_SHA1Context* context);
void minicmn_SHA1ContextUpdate(minicmn_SHA1Context* context, const void* bytes, size_t length);
void minicmn_SHA1ContextFinal(minicmn_SHA1Context* context, uint8_t digest[MINICMN_SHA1_DIGEST_SIZE]);
void minicmn_SHA1ContextDiscard(minicmn_SHA1Context* context);

#ifdef __cplusplus
}
#endif
