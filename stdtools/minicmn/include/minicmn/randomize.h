#pragma once

/* Random bytes for identifiers and salts. Safe to call from any thread. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the buffer from the kernel's random source (getrandom, then
 * "/dev/urandom"); only when both are unusable from a non-cryptographic
 * fallback generator. Cannot fail. */
void minicmn_Randomize(void* buffer, size_t size);

#ifdef __cplusplus
}
#endif
