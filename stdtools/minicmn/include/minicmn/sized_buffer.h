#pragma once

/* Shared byte buffers of the C layer.
 *
 * A sized buffer is a data-model object (released with minicmn_DataFree)
 * holding bytes, their size and the allocated capacity. References are added
 * with minicmn_szbuf_inc_ref and may be passed between threads (the count
 * changes atomically); the bytes themselves are not guarded. */

#include <stdint.h>

#include "minicmn/data_model.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _minicmn_SizedBuffer {
    minicmn_DataModelHeader header; /* release: minicmn_szbuf_free, object: this buffer */
    uint8_t* data;                  /* NULL while the capacity is 0 */
    uint64_t size;
    uint64_t capacity;
} minicmn_SizedBuffer;

/* Release function (called through minicmn_DataFree): drops one reference,
 * frees the bytes with the last one and returns the remaining count. */
intptr_t minicmn_szbuf_free(void* buffer);

/* New buffer of size bytes with reference count 1. The bytes are copied from
 * source when it is not NULL, else their content is unspecified. NULL when
 * the bytes cannot be allocated. */
minicmn_SizedBuffer* minicmn_szbuf_new(uint64_t size, const void* source);

/* Adds a reference and returns the same buffer. */
minicmn_SizedBuffer* minicmn_szbuf_inc_ref(minicmn_SizedBuffer* buffer);

/* Bytes (NULL while the capacity is 0) and size; both NULL / 0 for NULL. */
uint8_t* minicmn_szbuf_get_data(const minicmn_SizedBuffer* buffer);
uint64_t minicmn_szbuf_get_size(const minicmn_SizedBuffer* buffer);

/* Sets the size to new_size. Resizing to 0 frees the bytes; shrinking zeroes
 * the bytes past the new size and keeps the capacity; growing past the
 * capacity reallocates to exactly new_size. The part a buffer grows by always
 * reads as zero bytes. Returns 0, or -1 with the buffer unchanged when the
 * bytes cannot be allocated. */
int minicmn_szbuf_resize(minicmn_SizedBuffer* buffer, uint64_t new_size);

#ifdef __cplusplus
}
#endif
