/*
 * A reference-counted byte buffer whose capacity may exceed its size. Resizing keeps the bytes
 * between the two at zero, so that growing within the capacity needs no clearing. The data block
 * is freed when the last reference goes.
 */
#include "minicmn/sized_buffer.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

intptr_t minicmn_szbuf_free(void* object) {
    minicmn_SizedBuffer* buffer = (minicmn_SizedBuffer*)object;
    int64_t left = minicmn_DataModelDecRef(&buffer->header);
    if (left == 0) {
        free(buffer->data);
        buffer->data = NULL;
    }
    return (intptr_t)left;
}

/* No allocation can be larger; asking for one is refused up front. */
#define MAX_BUFFER_SIZE ((uint64_t)PTRDIFF_MAX)

minicmn_SizedBuffer* minicmn_szbuf_new(uint64_t size, const void* source) {
    /* Checked before the casts to size_t below, which could otherwise cut the value on a 32-bit
       platform. */
    if (size > MAX_BUFFER_SIZE) return NULL;
    minicmn_SizedBuffer* buffer = (minicmn_SizedBuffer*)calloc(1, sizeof(*buffer));
    if (!buffer) return NULL;
    if (size > 0) {
        buffer->data = (uint8_t*)malloc((size_t)size);
        if (!buffer->data) {
            free(buffer);
            return NULL;
        }
        if (source) memcpy(buffer->data, source, (size_t)size);
    }
    buffer->size = size;
    buffer->capacity = size;
    minicmn_DataModelInit(&buffer->header, minicmn_szbuf_free, buffer);
    return buffer;
}

minicmn_SizedBuffer* minicmn_szbuf_inc_ref(minicmn_SizedBuffer* buffer) {
    if (buffer) minicmn_DataModelIncRef(&buffer->header);
    return buffer;
}

uint8_t* minicmn_szbuf_get_data(const minicmn_SizedBuffer* buffer) { return buffer ? buffer->data : NULL; }

uint64_t minicmn_szbuf_get_size(const minicmn_SizedBuffer* buffer) { return buffer ? buffer->size : 0; }

/* Returns -1 with the buffer unchanged when growing fails. Shrinking keeps the block: going from
   100 to 40 clears bytes 40 to 99 and leaves the capacity at 100, so a later 80 only changes the
   size. Any growth may move the data, so pointers fetched earlier must be fetched again. */
int minicmn_szbuf_resize(minicmn_SizedBuffer* buffer, uint64_t new_size) {
    if (new_size == 0) {
        free(buffer->data);
        buffer->data = NULL;
        buffer->capacity = 0;
    } else if (new_size <= buffer->size) {
        /* Zeroed now so that growing again within the capacity shows zeros. */
        memset(buffer->data + new_size, 0, (size_t)(buffer->size - new_size));
    } else if (new_size > buffer->capacity) {
        if (new_size > MAX_BUFFER_SIZE) return -1;
        uint8_t* data = (uint8_t*)realloc(buffer->data, (size_t)new_size);
        if (!data) return -1;
        /* Starts at the old capacity, not the old size, since the bytes in between are already
           zero. */
        memset(data + buffer->capacity, 0, (size_t)(new_size - buffer->capacity));
        buffer->data = data;
        buffer->capacity = new_size;
    }
    buffer->size = new_size;
    return 0;
}
