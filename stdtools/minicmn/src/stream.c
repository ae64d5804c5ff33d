/*
 * A reference-counted stream that forwards each operation to a table of hooks, passing along the
 * user data given at creation. A missing hook is reported as an unsupported operation, except that
 * a missing close succeeds and a missing size is worked out by seeking. Results are stream codes,
 * and failures raised here also carry their code as a field of the error object. Closing and
 * freeing are separate steps: the release hook runs when the last reference goes, whether or not
 * the stream was closed.
 */
#include "minicmn/stream.h"

#include <stdlib.h>

intptr_t minicmn_StreamFree(void* object) {
    minicmn_Stream* stream = (minicmn_Stream*)object;
    int64_t remaining = minicmn_DataModelDecRef(&stream->header);
    if (remaining != 0) {
        return (intptr_t)remaining;
    }
    if (stream->ops.release) {
        stream->ops.release(stream->user_data);
    }
    return 0;
}

/* The hook table is copied, so the caller's may be short-lived. On failure user_data stays with
   the caller, as no release hook will run for it. */
int minicmn_StreamCreate(const minicmn_StreamOps* ops, void* user_data, minicmn_Stream** stream) {
    minicmn_Stream* created = (minicmn_Stream*)malloc(sizeof(minicmn_Stream));
    if (!created) {
        return -1;
    }
    minicmn_DataModelInit(&created->header, minicmn_StreamFree, created);
    created->ops = *ops;
    created->user_data = user_data;
    *stream = created;
    return 0;
}

minicmn_Stream* minicmn_StreamIncRef(minicmn_Stream* stream) {
    minicmn_DataModelIncRef(&stream->header);
    return stream;
}

/* Stores the code in the error before passing it to out, and returns the same code so that callers
   can report and return in one statement. */
int minicmn_SetStreamError(minicmn_Error** out, minicmn_Error* error, int code) {
    minicmn_AddIntegerField(error, minicmn_ERROR_TAG_STREAM_IO, code, MINICMN_ERROR_FIELD_32BIT);
    minicmn_SetError(out, error);
    return code;
}

/* The caller passes its own file and line, so the error points at the place that found the end. */
int minicmn_makeStreamErrorEOF(minicmn_Error** error, const char* source_file, unsigned line) {
    return minicmn_SetStreamError(error, minicmn_makeLogicError("EOF", source_file, line),
                                  MINICMN_STREAM_EOF);
}

static int unsupported(minicmn_Error** error, const char* operation) {
    sds message = sdscatfmt(sdsempty(), "unsupported stream operation: %s", operation);
    minicmn_Error* made = MINICMN_LOGIC_ERROR(message);
    sdsfree(message);
    return minicmn_SetStreamError(error, made, MINICMN_STREAM_UNSUPPORTED);
}

/* Passes on the hook's result and count as they are; a short read that the hook calls OK stays OK
   here. The count is zeroed first so that it is valid even without a hook. */
int minicmn_StreamReadEx(minicmn_Stream* stream, void* buffer, size_t size, size_t* read,
                         minicmn_Error** error) {
    *read = 0;
    if (!stream->ops.read) {
        return unsupported(error, "READ");
    }
    return stream->ops.read(error, stream->user_data, buffer, size, read);
}

/* All or nothing: if the hook reports OK but delivers 40 of 100 bytes, the result is the EOF
   error. Callers who need the count use minicmn_StreamReadEx. */
int minicmn_StreamRead(minicmn_Stream* stream, void* buffer, size_t size, minicmn_Error** error) {
    size_t read = 0;
    int result = minicmn_StreamReadEx(stream, buffer, size, &read, error);
    if (result == MINICMN_STREAM_OK && read < size) {
        return MINICMN_STREAM_ERROR_EOF(error);
    }
    return result;
}

int minicmn_StreamWrite(minicmn_Stream* stream, const void* data, size_t size, minicmn_Error** error) {
    if (!stream->ops.write) {
        return unsupported(error, "WRITE");
    }
    size_t written = 0;
    int result = stream->ops.write(error, stream->user_data, data, size, &written);
    /* A hook may stop early without an error of its own; that is treated as a full disk. */
    if (result == MINICMN_STREAM_OK && written < size) {
        return minicmn_SetStreamError(error, MINICMN_LOGIC_ERROR("disk is full"), MINICMN_STREAM_DISK_FULL);
    }
    return result;
}

/* Notes the position, seeks to the end and goes back: at position 10 of 500 bytes it yields 500
   and returns to 10. The stream moves meanwhile, so nothing else may use it during the call. *size
   is written only if all three seeks succeed. */
static int size_by_seeking(minicmn_Stream* stream, int64_t* size, minicmn_Error** error) {
    if (!stream->ops.seek || !stream->ops.seek_rel || !stream->ops.seek_end) {
        return unsupported(error, "SIZE");
    }
    int64_t position = 0;
    int64_t end = 0;
    int64_t restored = 0;
    int result = stream->ops.seek_rel(error, stream->user_data, 0, &position);
    if (result == MINICMN_STREAM_OK) {
        result = stream->ops.seek_end(error, stream->user_data, 0, &end);
    }
    if (result == MINICMN_STREAM_OK) {
        result = stream->ops.seek(error, stream->user_data, position, &restored);
    }
    if (result == MINICMN_STREAM_OK) {
        *size = end;
    }
    return result;
}

int minicmn_StreamGetSize(minicmn_Stream* stream, int64_t* size, minicmn_Error** error) {
    if (!stream->ops.size) {
        return size_by_seeking(stream, size, error);
    }
    return stream->ops.size(error, stream->user_data, size);
}

static int seek_with(minicmn_StreamSeekOp op, const char* name, minicmn_Stream* stream, int64_t offset,
                     int64_t* position, minicmn_Error** error) {
    if (!op) {
        return unsupported(error, name);
    }
    int64_t ignored = 0;
    /* Hooks store the position without a null check, so a caller who passed NULL gets a local
       variable in its place. */
    return op(error, stream->user_data, offset, position ? position : &ignored);
}

int minicmn_StreamSeek(minicmn_Stream* stream, int64_t offset, int64_t* position, minicmn_Error** error) {
    return seek_with(stream->ops.seek, "SEEK", stream, offset, position, error);
}

int minicmn_StreamSeekRel(minicmn_Stream* stream, int64_t delta, int64_t* position, minicmn_Error** error) {
    return seek_with(stream->ops.seek_rel, "SEEK/REL", stream, delta, position, error);
}

int minicmn_StreamSeekEnd(minicmn_Stream* stream, int64_t offset, int64_t* position, minicmn_Error** error) {
    return seek_with(stream->ops.seek_end, "SEEK/END", stream, offset, position, error);
}

int minicmn_StreamRewind(minicmn_Stream* stream, minicmn_Error** error) {
    return minicmn_StreamSeek(stream, 0, NULL, error);
}

int minicmn_StreamFlush(minicmn_Stream* stream, minicmn_Error** error) {
    if (!stream->ops.flush) {
        return unsupported(error, "FLUSH");
    }
    return stream->ops.flush(error, stream->user_data);
}

int minicmn_StreamTruncate(minicmn_Stream* stream, int64_t size, minicmn_Error** error) {
    if (!stream->ops.truncate) {
        return unsupported(error, "TRUNCATE");
    }
    return stream->ops.truncate(error, stream->user_data, size);
}

/* The hook gets the address of user_data so that it can mark the resource as closed for the
   release hook, which still runs later. */
int minicmn_StreamClose(minicmn_Stream* stream, minicmn_Error** error) {
    if (!stream->ops.close) {
        return MINICMN_STREAM_OK;
    }
    return stream->ops.close(error, &stream->user_data);
}
