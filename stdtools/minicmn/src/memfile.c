/*
 * Presents memory as a seekable stream, backed either by a growable reference-counted buffer or by
 * a caller's block of fixed size that is only read. Both kinds share the state, the read and the
 * seeks; a null buffer in the state marks the external kind, whose operations table leaves out
 * write, flush and truncate. The size is asked for afresh in each operation, because other holders
 * of the buffer may resize it.
 */
#include "minicmn/memfile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

static uint64_t memfile_size(const minicmn_MemFile* file) {
    return file->buffer ? minicmn_szbuf_get_size(file->buffer) : file->external_size;
}

static const uint8_t* memfile_bytes(const minicmn_MemFile* file) {
    return file->buffer ? minicmn_szbuf_get_data(file->buffer) : file->external;
}

/* Gives up the stream's reference to the buffer. External memory is left alone, since it belongs
   to the caller. */
static void memfile_release(void* user_data) {
    minicmn_MemFile* file = (minicmn_MemFile*)user_data;
    minicmn_DataFree(file->buffer);
    free(file);
}

static int memfile_read(minicmn_Error** error, void* user_data, void* buffer, size_t size, size_t* read) {
    minicmn_MemFile* file = (minicmn_MemFile*)user_data;
    *read = 0;
    /* An empty read succeeds even at the end of the data. */
    if (size == 0) {
        return MINICMN_STREAM_OK;
    }
    uint64_t total = memfile_size(file);
    /* Another holder of the buffer may have shrunk it below the position. */
    uint64_t available = file->position < total ? total - file->position : 0;
    if (available == 0) {
        return MINICMN_STREAM_ERROR_EOF(error);
    }
    size_t count = size < available ? size : (size_t)available;
    memcpy(buffer, memfile_bytes(file) + file->position, count);
    file->position += count;
    *read = count;
    /* A short read delivers its bytes and reports the end at once: with 10 bytes left, a request
       for 16 sets the count to 10 and returns the EOF error. A request for exactly 10 succeeds,
       and only the next one meets the end. */
    if (count < size) {
        return MINICMN_STREAM_ERROR_EOF(error);
    }
    return MINICMN_STREAM_OK;
}

static int memfile_get_size(minicmn_Error** error, void* user_data, int64_t* size) {
    (void)error;
    *size = (int64_t)memfile_size((const minicmn_MemFile*)user_data);
    return MINICMN_STREAM_OK;
}

/* Each format must take three 64-bit integers in this order: the rejected argument, the stream
   size and the position. */
static int rejected(minicmn_Error** error, const char* message_format, int64_t argument,
                    const minicmn_MemFile* file, int code) {
    sds message =
        sdscatfmt(sdsempty(), message_format, argument, (int64_t)memfile_size(file), (int64_t)file->position);
    minicmn_Error* made = MINICMN_LOGIC_ERROR(message);
    sdsfree(message);
    return minicmn_SetStreamError(error, made, code);
}

/* Does no range check itself; the seeks check the target before they call it. */
static int move_to(minicmn_MemFile* file, uint64_t position, int64_t* new_position) {
    file->position = position;
    *new_position = (int64_t)position;
    return MINICMN_STREAM_OK;
}

static int memfile_seek(minicmn_Error** error, void* user_data, int64_t offset, int64_t* position) {
    minicmn_MemFile* file = (minicmn_MemFile*)user_data;
    /* The size itself is a valid target, so that writing can go on at the end; anything beyond it
       is rejected. */
    if (offset < 0 || (uint64_t)offset > memfile_size(file)) {
        return rejected(error, "SEEK: invalid offset: %I, stream size: %I, stream ptr: %I", offset, file,
                        MINICMN_STREAM_SEEK_FAILED);
    }
    return move_to(file, (uint64_t)offset, position);
}

static int memfile_seek_rel(minicmn_Error** error, void* user_data, int64_t delta, int64_t* position) {
    minicmn_MemFile* file = (minicmn_MemFile*)user_data;
    int64_t target = 0;
    /* At position 90 of 100, a delta of 10 is accepted and 11 is rejected. Even a delta of 0 fails
       once the buffer has been shrunk below the position. */
    if (__builtin_add_overflow((int64_t)file->position, delta, &target) || target < 0 ||
        (uint64_t)target > memfile_size(file)) {
        return rejected(error, "SEEK/REL: invalid offset: %I, stream size: %I, stream ptr: %I", delta, file,
                        MINICMN_STREAM_SEEK_FAILED);
    }
    return move_to(file, (uint64_t)target, position);
}

static int memfile_seek_end(minicmn_Error** error, void* user_data, int64_t offset, int64_t* position) {
    minicmn_MemFile* file = (minicmn_MemFile*)user_data;
    int64_t target = 0;
    /* The offset counts back from the end, so it must be zero or negative: with a size of 100, -10
       leads to 90 and -101 is rejected. */
    if (offset > 0 || __builtin_add_overflow((int64_t)memfile_size(file), offset, &target) || target < 0) {
        return rejected(error, "SEEK/END: invalid offset: %I, stream size: %I, stream ptr: %I", offset, file,
                        MINICMN_STREAM_SEEK_FAILED);
    }
    return move_to(file, (uint64_t)target, position);
}

static int memfile_write(minicmn_Error** error, void* user_data, const void* data, size_t size,
                         size_t* written) {
    minicmn_MemFile* file = (minicmn_MemFile*)user_data;
    *written = 0;
    if (size == 0) {
        return MINICMN_STREAM_OK;
    }
    uint64_t end = file->position + size;
    /* The buffer grows only when the write passes its end: 20 bytes at position 90 of 100 resize
       it to 110, while 5 bytes overwrite in place. If growing fails, the position stays and
       nothing counts as written. */
    if (end > minicmn_szbuf_get_size(file->buffer) && minicmn_szbuf_resize(file->buffer, end) != 0) {
        return minicmn_SetStreamError(error, MINICMN_POSIX_ERROR(ENOMEM), MINICMN_STREAM_WRITE_FAILED);
    }
    /* The data pointer is fetched after the resize, which may have moved the storage. */
    memcpy(minicmn_szbuf_get_data(file->buffer) + file->position, data, size);
    file->position = end;
    *written = size;
    return MINICMN_STREAM_OK;
}

static int memfile_flush(minicmn_Error** error, void* user_data) {
    (void)error;
    (void)user_data;
    /* Writes go straight into the buffer, so nothing is pending. */
    return MINICMN_STREAM_OK;
}

static int memfile_truncate(minicmn_Error** error, void* user_data, int64_t size) {
    minicmn_MemFile* file = (minicmn_MemFile*)user_data;
    if (size < 0 || (uint64_t)size > memfile_size(file)) {
        return rejected(error, "TRUNCATE: invalid argument: %I, stream size: %I, stream ptr: %I", size, file,
                        MINICMN_STREAM_WRITE_FAILED);
    }
    /* Shrinking never allocates, so the resize cannot fail. */
    minicmn_szbuf_resize(file->buffer, (uint64_t)size);
    /* A position behind the new end moves back to it: truncating to 50 turns 80 into 50 but leaves
       30 alone. */
    if (file->position > (uint64_t)size) {
        file->position = (uint64_t)size;
    }
    return MINICMN_STREAM_OK;
}

static const minicmn_StreamOps WRITABLE_OPS = {
    .release = memfile_release,
    .read = memfile_read,
    .size = memfile_get_size,
    .seek = memfile_seek,
    .seek_rel = memfile_seek_rel,
    .seek_end = memfile_seek_end,
    .write = memfile_write,
    .flush = memfile_flush,
    .truncate = memfile_truncate,
};

/* Write and truncate use the buffer without checking for null, so they must stay out of this
   table. */
static const minicmn_StreamOps READ_ONLY_OPS = {
    .release = memfile_release,
    .read = memfile_read,
    .size = memfile_get_size,
    .seek = memfile_seek,
    .seek_rel = memfile_seek_rel,
    .seek_end = memfile_seek_end,
};

/* Takes over the state: on failure it is released here together with its buffer reference, and
   callers must not free it again. */
static int create_memfile(const minicmn_StreamOps* ops, minicmn_MemFile* state, minicmn_Stream** stream) {
    if (minicmn_StreamCreate(ops, state, stream) != 0) {
        memfile_release(state);
        return -1;
    }
    return 0;
}

int minicmn_CreateFileInMemory(minicmn_SizedBuffer* buffer, minicmn_Stream** stream) {
    minicmn_MemFile* state = (minicmn_MemFile*)calloc(1, sizeof(minicmn_MemFile));
    if (!state) {
        return -1;
    }
    /* A given buffer gets a further reference and the caller keeps its own, so both see the same
       bytes. Without one the stream starts empty. */
    state->buffer = buffer ? minicmn_szbuf_inc_ref(buffer) : minicmn_szbuf_new(0, NULL);
    if (!state->buffer) {
        free(state);
        return -1;
    }
    return create_memfile(&WRITABLE_OPS, state, stream);
}

int minicmn_CreateReadOnlyFileInSharedMemory(const void* data, uint64_t size, minicmn_Stream** stream) {
    minicmn_MemFile* state = (minicmn_MemFile*)calloc(1, sizeof(minicmn_MemFile));
    if (!state) {
        return -1;
    }
    /* The bytes are not copied, so they must stay valid as long as the stream is used. The buffer
       stays null from calloc, which selects the external memory. */
    state->external = (const uint8_t*)data;
    state->external_size = size;
    return create_memfile(&READ_ONLY_OPS, state, stream);
}
