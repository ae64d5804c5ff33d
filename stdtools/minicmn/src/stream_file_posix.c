/*
 * File streams on POSIX descriptors. Opening turns the options into open() flags and picks a
 * matching hook table, and the stream's user data then carries the descriptor itself, with no
 * separate allocation. Closing replaces it with -1 so that the release hook does not close it
 * twice. Failures wrap errno in an error object and return a stream code, while open failures also
 * name the path and keep the system error as a detail.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/types.h>
#include <unistd.h>

#include "minicmn/stream.h"

/* The user-data word of a file stream is its descriptor; -1 once closed. */
static int descriptor_of(void* user_data) { return (int)(intptr_t)user_data; }

/* Closes a stream that was dropped without minicmn_StreamClose. A failure has nowhere to go here,
   so callers who care about it must close first. */
static void file_release(void* user_data) {
    int fd = descriptor_of(user_data);
    if (fd != -1) {
        close(fd);
    }
}

static int file_close(minicmn_Error** error, void** user_data) {
    int fd = descriptor_of(*user_data);
    /* The descriptor is gone even when close() fails (Linux never keeps it), so it must not
       be closed again: that could close a descriptor another thread has been given since. */
    *user_data = (void*)(intptr_t)-1;
    if (close(fd) != 0) {
        return minicmn_SetStreamError(error, MINICMN_POSIX_ERROR(errno), MINICMN_STREAM_CLOSE_FAILED);
    }
    return MINICMN_STREAM_OK;
}

/* Loops because read() may deliver less than asked. For 100 bytes, results of 60, 30 and 0 give a
   count of 90 and the EOF error; the 90 bytes are in the buffer all the same. A size of 0 succeeds
   at once. */
static int file_read(minicmn_Error** error, void* user_data, void* buffer, size_t size, size_t* read_count) {
    int fd = descriptor_of(user_data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, (char*)buffer + done, size - done);
        if (n < 0) {
            /* Saved at once, since later calls may overwrite errno. */
            int err = errno;
            /* A signal handler ran before any byte arrived; the data is still to come. */
            if (err == EINTR) {
                continue;
            }
            *read_count = done;
            /* Bytes that arrived before the failure remain counted in *read_count. */
            return minicmn_SetStreamError(error, MINICMN_POSIX_ERROR(err), MINICMN_STREAM_READ_FAILED);
        }
        /* Zero means end of file, as size - done is above zero inside the loop. */
        if (n == 0) {
            break;
        }
        done += (size_t)n;
    }
    *read_count = done;
    if (done < size) {
        return MINICMN_STREAM_ERROR_EOF(error);
    }
    return MINICMN_STREAM_OK;
}

/* Repeats partial writes until everything is out. After an error *written tells how much had been
   accepted before it. */
static int file_write(minicmn_Error** error, void* user_data, const void* data, size_t size,
                      size_t* written) {
    int fd = descriptor_of(user_data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, (const char*)data + done, size - done);
        if (n < 0) {
            int err = errno;
            if (err == EINTR) {
                continue;
            }
            *written = done;
            return minicmn_SetStreamError(
                error, MINICMN_POSIX_ERROR(err),
                err == ENOSPC ? MINICMN_STREAM_DISK_FULL : MINICMN_STREAM_WRITE_FAILED);
        }
        /* Stops instead of spinning when no progress is made. The result is still OK with a short
           count, which minicmn_StreamWrite turns into the disk-full error. */
        if (n == 0) {
            break;
        }
        done += (size_t)n;
    }
    *written = done;
    return MINICMN_STREAM_OK;
}

/* Shared by the three seek hooks, which differ only in whence. lseek() returns the new offset from
   the start of the file, so *position is absolute even for a relative seek. */
static int file_seek_with(int whence, minicmn_Error** error, void* user_data, int64_t offset,
                          int64_t* position) {
    off_t result = lseek(descriptor_of(user_data), (off_t)offset, whence);
    if (result == (off_t)-1) {
        return minicmn_SetStreamError(error, MINICMN_POSIX_ERROR(errno), MINICMN_STREAM_SEEK_FAILED);
    }
    *position = (int64_t)result;
    return MINICMN_STREAM_OK;
}

static int file_seek(minicmn_Error** error, void* user_data, int64_t offset, int64_t* position) {
    return file_seek_with(SEEK_SET, error, user_data, offset, position);
}

static int file_seek_rel(minicmn_Error** error, void* user_data, int64_t delta, int64_t* position) {
    return file_seek_with(SEEK_CUR, error, user_data, delta, position);
}

static int file_seek_end(minicmn_Error** error, void* user_data, int64_t offset, int64_t* position) {
    return file_seek_with(SEEK_END, error, user_data, offset, position);
}

/* Nothing is buffered in this process; fsync() asks the system to bring the file's data to the
   device, which can be slow. */
static int file_flush(minicmn_Error** error, void* user_data) {
    if (fsync(descriptor_of(user_data)) != 0) {
        minicmn_SetError(error, MINICMN_POSIX_ERROR(errno));
        return MINICMN_STREAM_WRITE_FAILED;
    }
    return MINICMN_STREAM_OK;
}

/* Leaves the file position alone. After cutting 10 bytes to 4 at position 10, the next write lands
   at 10 and bytes 4 to 9 read as zeros, so seek first if that is unwanted. */
static int file_truncate(minicmn_Error** error, void* user_data, int64_t size) {
    if (ftruncate(descriptor_of(user_data), (off_t)size) != 0) {
        minicmn_SetError(error, MINICMN_POSIX_ERROR(errno));
        return MINICMN_STREAM_WRITE_FAILED;
    }
    return MINICMN_STREAM_OK;
}

/* Hooks left out are null, so a write is refused as unsupported before any system call. */
static const minicmn_StreamOps READ_ONLY_OPS = {
    .release = file_release,
    .close = file_close,
    .read = file_read,
    .seek = file_seek,
    .seek_rel = file_seek_rel,
    .seek_end = file_seek_end,
};

/* There is no size hook, so minicmn_StreamGetSize falls back on the three seek hooks. */
static const minicmn_StreamOps READ_WRITE_OPS = {
    .release = file_release,
    .close = file_close,
    .read = file_read,
    .seek = file_seek,
    .seek_rel = file_seek_rel,
    .seek_end = file_seek_end,
    .write = file_write,
    .flush = file_flush,
    .truncate = file_truncate,
};

/* Without read and seek hooks, reading, seeking and asking for the size are all unsupported on an
   append stream. */
static const minicmn_StreamOps APPEND_OPS = {
    .release = file_release,
    .close = file_close,
    .write = file_write,
};

/* read_only wins over all other options. O_CLOEXEC keeps the descriptor from leaking into programs
   started by exec. With only append set, the flags are O_RDWR, O_CLOEXEC, O_CREAT and O_APPEND. */
static int open_flags(const minicmn_FileOptions* options) {
    if (options->read_only) {
        return O_RDONLY | O_CLOEXEC;
    }
    int flags = O_RDWR | O_CLOEXEC;
    if (!options->no_create) {
        flags |= O_CREAT;
    }
    if (options->truncate) {
        flags |= O_TRUNC;
    }
    if (options->append) {
        flags |= O_APPEND;
    }
    return flags;
}

/* Tests read_only before append, the same precedence as open_flags, so that the hooks fit the way
   the file was opened. */
static const minicmn_StreamOps* ops_for(const minicmn_FileOptions* options) {
    if (options->read_only) {
        return &READ_ONLY_OPS;
    }
    return options->append ? &APPEND_OPS : &READ_WRITE_OPS;
}

/* Builds two errors: the system error as cause, and a message with the path that carries the cause
   as a detail. Only ENOSPC and ENOENT add a stream code to the cause. err is a parameter because
   the caller may report a failure that is not in errno. */
static int open_failed(const char* path, const minicmn_FileOptions* options, int err, minicmn_Error** error) {
    minicmn_Error* cause = MINICMN_POSIX_ERROR(err);
    if (err == ENOSPC) {
        minicmn_AddIntegerField(cause, minicmn_ERROR_TAG_STREAM_IO, MINICMN_STREAM_DISK_FULL,
                                MINICMN_ERROR_FIELD_32BIT);
    } else if (err == ENOENT) {
        minicmn_AddIntegerField(cause, minicmn_ERROR_TAG_STREAM_IO, MINICMN_STREAM_NOT_FOUND,
                                MINICMN_ERROR_FIELD_32BIT);
    }
    sds message = sdscatfmt(sdsempty(),
                            options->read_only ? "cannot open file for reading: '%s'"
                                               : "cannot open/create file for writting: '%s'",
                            path);
    minicmn_Error* failure = MINICMN_LOGIC_ERROR(message);
    sdsfree(message);
    minicmn_ErrorAddDetails(failure, cause);
    /* Drops this function's own reference, and only after the cause has been attached. */
    minicmn_DataFree(cause);
    return minicmn_SetError(error, failure);
}

int minicmn_CreateFileEx(const char* path, const minicmn_FileOptions* options, minicmn_Stream** stream,
                         minicmn_Error** error) {
    /* The mode matters only when the file is created, and the process umask may reduce it. */
    int fd = open(path, open_flags(options), 0644);
    if (fd < 0) {
        return open_failed(path, options, errno, error);
    }
    if (minicmn_StreamCreate(ops_for(options), (void*)(intptr_t)fd, stream) != 0) {
        /* No stream took over the descriptor, so it has to be closed here. */
        close(fd);
        return open_failed(path, options, ENOMEM, error);
    }
    return 0;
}

int minicmn_OpenFileI(const char* path, minicmn_Stream** stream, minicmn_Error** error) {
    /* Initialized by position: reordering the fields of minicmn_FileOptions would silently change
       the mode here and in the three functions below. */
    const minicmn_FileOptions options = {1, 0, 0, 0};
    return minicmn_CreateFileEx(path, &options, stream, error);
}

int minicmn_CreateFileIO(const char* path, int flag, minicmn_Stream** stream, minicmn_Error** error) {
    (void)flag;
    const minicmn_FileOptions options = {0, 1, 0, 0};
    return minicmn_CreateFileEx(path, &options, stream, error);
}

int minicmn_OpenOrCreateFileIO(const char* path, int flag, minicmn_Stream** stream, minicmn_Error** error) {
    (void)flag;
    const minicmn_FileOptions options = {0, 0, 0, 0};
    return minicmn_CreateFileEx(path, &options, stream, error);
}

int minicmn_OpenOrCreateFileA(const char* path, int flag, minicmn_Stream** stream, minicmn_Error** error) {
    (void)flag;
    const minicmn_FileOptions options = {0, 0, 1, 0};
    return minicmn_CreateFileEx(path, &options, stream, error);
}
