#pragma once

/* Cuts a byte stream into its top-level JSON objects.
 *
 * Only braces outside strings are balanced; nothing is validated. Text
 * between objects (blanks, scalars, brackets, commas) is dropped, and an
 * object still open when the splitter is released is dropped too. The state
 * survives between writes, so an object may arrive in pieces. A splitter is
 * used by one thread at a time. */

#include <stddef.h>
#include <stdint.h>

#include "minicmn/data_model.h"
#include "minicmn/sds.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Receives one complete object (its text, NUL-terminated, and length) and the
 * user value; the result is ignored. */
typedef int (*minicmn_JsonStreamCallback)(const char* text, size_t length, void* user);

typedef struct _minicmn_JsonStream {
    minicmn_DataModelHeader header; /* release: minicmn_FreeJsonStream */
    minicmn_JsonStreamCallback callback;
    void* user;
    uint8_t state; /* 0 outside an object, 1 inside one, 2 inside a string */
    uint8_t escape;
    uint32_t depth;
    sds text; /* the object collected so far */
    size_t max_object;                       /* 0: no limit */
    size_t object_length;                    /* bytes of the current object so far */
    minicmn_JsonStreamCallback on_oversized; /* NULL: oversized objects vanish silently */
} minicmn_JsonStream;

/* Release function (called through minicmn_DataFree). */
intptr_t minicmn_FreeJsonStream(void* stream);

/* A new splitter with reference count 1. Returns 0, or -1 when callback or
 * out is NULL or memory is exhausted. */
int minicmn_CreateJsonStream(minicmn_JsonStreamCallback callback, void* user, minicmn_JsonStream** out);

/* Caps one object at max_object bytes (0: no cap). An object that grows beyond
 * it is not collected any further: once it closes, on_oversized (may be NULL)
 * receives its first bytes (at most 64, not a complete object) and its whole
 * length instead of the object, so that a huge object never sits in memory. */
void minicmn_SetJsonStreamObjectLimit(minicmn_JsonStream* stream, size_t max_object,
                                      minicmn_JsonStreamCallback on_oversized);

/* Feeds bytes; calls the callback once for every top-level object they
 * complete, in order. */
void minicmn_WriteInJsonStream(minicmn_JsonStream* stream, const void* bytes, size_t length);

#ifdef __cplusplus
}
#endif
