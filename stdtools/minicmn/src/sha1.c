/*
 * Computes a SHA-1 digest through digest_evp: Init creates the state, Update feeds it bytes in
 * order, and either Final or Discard ends it and clears the pointer.
 */
#include "minicmn/sha1.h"

#include "digest_evp.h"

void minicmn_SHA1ContextInit(minicmn_SHA1Context* context) {
    context->evp = digest_evp_init(DIGEST_EVP_SHA1);
}

void minicmn_SHA1ContextUpdate(minicmn_SHA1Context* context, const void* bytes, size_t length) {
    digest_evp_update(context->evp, bytes, length);
}

void minicmn_SHA1ContextFinal(minicmn_SHA1Context* context, uint8_t digest[MINICMN_SHA1_DIGEST_SIZE]) {
    digest_evp_final(context->evp, digest);
    context->evp = NULL;
}

void minicmn_SHA1ContextDiscard(minicmn_SHA1Context* context) {
    digest_evp_free(context->evp);
    context->evp = NULL;
}
