/*
 * Computes a SHA-256 digest through digest_evp: Init creates the state, Update adds bytes in call
 * order, and either Final, which writes the digest, or Discard ends it.
 */
#include "minicmn/sha256.h"

#include "digest_evp.h"

void minicmn_SHA256ContextInit(minicmn_SHA256Context* context) {
    context->evp = digest_evp_init(DIGEST_EVP_SHA256);
}

void minicmn_SHA256ContextUpdate(minicmn_SHA256Context* context, const void* bytes, size_t length) {
    digest_evp_update(context->evp, bytes, length);
}

void minicmn_SHA256ContextFinal(minicmn_SHA256Context* context, uint8_t digest[MINICMN_SHA256_DIGEST_SIZE]) {
    digest_evp_final(context->evp, digest);
    context->evp = NULL;
}

void minicmn_SHA256ContextDiscard(minicmn_SHA256Context* context) {
    digest_evp_free(context->evp);
    context->evp = NULL;
}
