#pragma once

/* Reference-counted byte streams of the C layer.
 *
 * A stream dispatches to a table of operations chosen by its back-end (a file
 * descriptor, a memory buffer, ...); an empty slot means the stream does not
 * support that operation. Every operation returns 0 on success or one of the
 * MINICMN_STREAM_* result codes below and hands a new error through the error
 * out-parameter. Errors made by the stream layer carry the code as the integer
 * field minicmn_ERROR_TAG_STREAM_IO (format flags 4).
 *
 * A stream is released with minicmn_DataFree(); references may be passed
 * between threads, but one stream is used by one thread at a time. */

#include <stddef.h>
#include <stdint.h>

#include "minicmn/data_model.h"
#include "minicmn/error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* StreamIO result codes. */
#define MINICMN_STREAM_OK 0
#define MINICMN_STREAM_UNSUPPORTED 1 /* the slot of the operation is empty */
#define MINICMN_STREAM_CLOSE_FAILED 2
#define MINICMN_STREAM_EOF 3 /* end of stream during a read */
#define MINICMN_STREAM_DISK_FULL 4
#define MINICMN_STREAM_SEEK_FAILED 5
#define MINICMN_STREAM_READ_FAILED 6
#define MINICMN_STREAM_WRITE_FAILED 7 /* also flush and truncate */
#define MINICMN_STREAM_NOT_FOUND 8

/* Operations of a back-end. user_data is the word given to minicmn_StreamCreate. */
typedef void (*minicmn_StreamReleaseOp)(void* user_data);
/* The close slot gets the address of the word so that it can mark it closed. */
typedef int (*minicmn_StreamCloseOp)(minicmn_Error** error, void** user_data);
typedef int (*minicmn_StreamReadOp)(minicmn_Error** error, void* user_data, void* buffer, size_t size,
                                    size_t* read);
typedef int (*minicmn_StreamSizeOp)(minicmn_Error** error, void* user_data, int64_t* size);
typedef int (*minicmn_StreamSeekOp)(minicmn_Error** error, void* user_data, int64_t offset,
                                    int64_t* position);
typedef int (*minicmn_StreamWriteOp)(minicmn_Error** error, void* user_data, const void* data, size_t size,
                                     size_t* written);
typedef int (*minicmn_StreamFlushOp)(minicmn_Error** error, void* user_data);
typedef int (*minicmn_StreamTruncateOp)(minicmn_Error** error, void* user_data, int64_t size);

typedef struct _minicmn_StreamOps {
    minicmn_StreamReleaseOp release;
    minicmn_StreamCloseOp close;
    minicmn_StreamReadOp read;         /* "READ" */
    minicmn_StreamSizeOp size;         /* "SIZE" */
    minicmn_StreamSeekOp seek;         /* "SEEK" */
    minicmn_StreamSeekOp seek_rel;     /* "SEEK/REL" */
    minicmn_StreamSeekOp seek_end;     /* "SEEK/END" */
    minicmn_StreamWriteOp write;       /* "WRITE" */
    minicmn_StreamFlushOp flush;       /* "FLUSH" */
    minicmn_StreamTruncateOp truncate; /* "TRUNCATE" */
} minicmn_StreamOps;

typedef struct _minicmn_Stream {
    minicmn_DataModelHeader header; /* release: minicmn_StreamFree, object: this stream */
    minicmn_StreamOps ops;
    void* user_data;
} minicmn_Stream;

/* Release function (called through minicmn_DataFree): drops one reference and
 * calls the release slot with the last one. */
intptr_t minicmn_StreamFree(void* stream);

/* New stream with reference count 1 and a copy of ops. Returns 0, or -1 when
 * the memory cannot be allocated (the back-end state is then not released). */
int minicmn_StreamCreate(const minicmn_StreamOps* ops, void* user_data, minicmn_Stream** stream);

/* Adds a reference; returns the stream. */
minicmn_Stream* minicmn_StreamIncRef(minicmn_Stream* stream);

/* Exact read: fewer bytes than asked is MINICMN_STREAM_EOF. */
int minicmn_StreamRead(minicmn_Stream* stream, void* buffer, size_t size, minicmn_Error** error);
/* Reads up to size bytes; at the end of the stream returns MINICMN_STREAM_EOF
 * with *read set to the bytes delivered by this call. */
int minicmn_StreamReadEx(minicmn_Stream* stream, void* buffer, size_t size, size_t* read,
                         minicmn_Error** error);
/* Full write: fewer bytes written than asked is MINICMN_STREAM_DISK_FULL. */
int minicmn_StreamWrite(minicmn_Stream* stream, const void* data, size_t size, minicmn_Error** error);

/* Size from the SIZE slot, or found with the three seeks (the position is
 * kept) when the stream has no SIZE slot. */
int minicmn_StreamGetSize(minicmn_Stream* stream, int64_t* size, minicmn_Error** error);

int minicmn_StreamSeek(minicmn_Stream* stream, int64_t offset, int64_t* position, minicmn_Error** error);
int minicmn_StreamSeekRel(minicmn_Stream* stream, int64_t delta, int64_t* position, minicmn_Error** error);
int minicmn_StreamSeekEnd(minicmn_Stream* stream, int64_t offset, int64_t* position, minicmn_Error** error);
int minicmn_StreamRewind(minicmn_Stream* stream, minicmn_Error** error);
int minicmn_StreamFlush(minicmn_Stream* stream, minicmn_Error** error);
int minicmn_StreamTruncate(minicmn_Stream* stream, int64_t size, minicmn_Error** error);
/* Closes the back-end now, so that a failure (MINICMN_STREAM_CLOSE_FAILED for a file) is
 * seen; the last release would close it silently. A stream without a close slot has
 * nothing to close and returns 0. Afterwards the stream may only be released. */
int minicmn_StreamClose(minicmn_Stream* stream, minicmn_Error** error);

/* Stores the end-of-stream error ("EOF", StreamIO 3) and returns MINICMN_STREAM_EOF. */
int minicmn_makeStreamErrorEOF(minicmn_Error** error, const char* source_file, unsigned line);
#define MINICMN_STREAM_ERROR_EOF(error) minicmn_makeStreamErrorEOF((error), __FILE__, __LINE__)

/* Adds the StreamIO field with the given code to a new error, stores it in the
 * out-parameter and returns the code. */
int minicmn_SetStreamError(minicmn_Error** out, minicmn_Error* error, int code);

/* Files. The flag of the write-capable openers has no effect on this platform. */
typedef struct _minicmn_FileOptions {
    int read_only;
    int truncate;
    int append;
    int no_create; /* fail instead of creating a missing file */
} minicmn_FileOptions;

/* Opens a file stream. On failure returns -1 with "cannot open file for
 * reading: '<path>'" (read-only) or "cannot open/create file for writting:
 * '<path>'" whose details hold the POSIX error (StreamIO 4 for ENOSPC, 8 for
 * ENOENT). File streams have no SIZE slot (see minicmn_StreamGetSize). */
int minicmn_CreateFileEx(const char* path, const minicmn_FileOptions* options, minicmn_Stream** stream,
                         minicmn_Error** error);
/* Read-only: READ and the seeks. */
int minicmn_OpenFileI(const char* path, minicmn_Stream** stream, minicmn_Error** error);
/* Read-write, created when missing (mode 0644), emptied. */
int minicmn_CreateFileIO(const char* path, int flag, minicmn_Stream** stream, minicmn_Error** error);
/* Read-write, created when missing (mode 0644), content kept. */
int minicmn_OpenOrCreateFileIO(const char* path, int flag, minicmn_Stream** stream, minicmn_Error** error);
/* Appending, created when missing (mode 0644): WRITE only. */
int minicmn_OpenOrCreateFileA(const char* path, int flag, minicmn_Stream** stream, minicmn_Error** error);

#ifdef __cplusplus
}
#endif
