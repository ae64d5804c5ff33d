/*
 * Computes MD5 through the EVP digest helper: initialise a context, update it as often as needed,
 * then end it once with either final or discard, which both clear the handle.
 */
#include "minicmn/md5.h"

#include "digest_evp.h"

void minicmn_MD5ContextInit(minicmn_MD5Context* context) { context->evp = digest_evp_init(DIGEST_EVP_MD5); }

void minicmn_MD5ContextUpdate(minicmn_MD5Context* context, const void* bytes, size_t length) {
    digest_evp_update(context->evp, bytes, length);
}

void minicmn_MD5ContextFinal(minicmn_MD5Context* context, uint8_t digest[MINICMN_MD5_DIGEST_SIZE]) {
    digest_evp_final(context->evp, digest);
    context->evp = NULL;
}

void minicmn_MD5ContextDiscard(minicmn_MD5Context* context) {
    digest_evp_free(context->evp);
    context->evp = NULL;
}
