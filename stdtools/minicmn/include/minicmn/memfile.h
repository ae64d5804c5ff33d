#pragma once

/* Streams over memory.
 *
 * A writable memory file works on a sized buffer: reads and writes start at the
 * current position, writes past the end grow the buffer, TRUNCATE can only
 * shrink it. A read-only view reads external bytes without copying them; the
 * caller keeps them alive as long as the stream. */

#include <stdint.h>

#include "minicmn/sized_buffer.h"
#include "minicmn/stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _minicmn_MemFile {
    minicmn_SizedBuffer* buffer; /* one reference held; NULL for a read-only view */
    const uint8_t* external;
    uint64_t external_size;
    uint64_t position;
} minicmn_MemFile;

/* A memory file on `buffer` (adding a reference: writes are seen by its other
 * holders), or on a new empty buffer when buffer is NULL. Returns 0, or -1
 * when the memory cannot be allocated. */
int minicmn_CreateFileInMemory(minicmn_SizedBuffer* buffer, minicmn_Stream** stream);

/* A read-only stream over size bytes at data. Returns 0, or -1 when the memory
 * cannot be allocated. */
int minicmn_CreateReadOnlyFileInSharedMemory(const void* data, uint64_t size, minicmn_Stream** stream);

#ifdef __cplusplus
}
#endif
