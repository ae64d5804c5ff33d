/*
 * Implements path resolution, file tests, changes to files and directories, and whole-file reads
 * on POSIX calls, turning failures into minicmn_Error objects. Relative paths are joined to a base
 * or the working directory and are normalised only when they contain dot components. Recursive
 * directory creation builds on this: it makes the path absolute, collects the missing ancestors
 * and creates them from the top down. Since later calls may change errno, it is saved before any
 * cleanup or message building that comes ahead of its use.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "minicmn/os_path.h"
#include "minicmn/stream.h"
#include "os_error_internal.h"

minicmn_Error* minicmn_makeWrappedPosixError(int errnum, const char* message, const char* source_file,
                                             unsigned line) {
    minicmn_Error* cause = minicmn_makePosixError(errnum, source_file, line);
    minicmn_Error* failure = minicmn_makeLogicError(message, source_file, line);
    minicmn_ErrorAddDetails(failure, cause);
    /* Drops the local reference once cause is attached, which leaves the details of failure as its
       holder. */
    minicmn_DataFree(cause);
    return failure;
}

minicmn_Error* minicmn_makePathError(int errnum, const char* format, const char* path,
                                     const char* source_file, unsigned line) {
    sds message = sdscatfmt(sdsempty(), format, path);
    minicmn_Error* failure = minicmn_makeWrappedPosixError(errnum, message, source_file, line);
    sdsfree(message);
    return failure;
}

/* The caller frees the result. NULL means failure, with the reason left in errno. */
sds minicmn_GetCurrentDirectory(void) {
    /* Grown until the path fits: a deep working directory is as valid as any other. */
    for (size_t size = 1024;; size *= 2) {
        sds buffer = sdsgrowzero(sdsempty(), size);
        if (getcwd(buffer, size)) {
            /* sdsgrowzero set the length to the full buffer size; this cuts it back to the text
               getcwd wrote. */
            sdsupdatelen(buffer);
            return buffer;
        }
        int err = errno;
        sdsfree(buffer);
        /* ERANGE means only that the buffer was too small, so the loop doubles it. For other
           errors errno is put back, as sdsfree may have changed it. */
        if (err != ERANGE) {
            errno = err;
            return NULL;
        }
    }
}

/* A '/' followed by "." or ".." that ends the path or is followed by '/'. */
static int has_dot_component(const char* path) {
    for (const char* p = strchr(path, '/'); p; p = strchr(p + 1, '/')) {
        const char* component = p + 1;
        /* Counts at most two leading dots, and the next test wants the component to end right
           after them. So "/a/.." matches, but "/a/.hidden", "/a/..b" and "/a/..." do not. */
        size_t dots = component[0] == '.' ? (component[1] == '.' ? 2 : 1) : 0;
        if (dots > 0 && (component[dots] == '\0' || component[dots] == '/')) {
            return 1;
        }
    }
    return 0;
}

/* Drops empty and "." components and resolves "..". A relative path keeps the ".."
 * components that have nothing left to remove. */
static sds normalise(const char* path) {
    int absolute = minicmn_IsFullPath(path);
    /* Non-empty components need a separator between them, so n characters hold at most n / 2 + 1
       of them: "a/b/c" has 5 characters and 3 components. The arrays therefore never have to grow. */
    size_t capacity = strlen(path) / 2 + 1;
    const char** starts = (const char**)malloc(capacity * sizeof(*starts));
    size_t* lengths = (size_t*)malloc(capacity * sizeof(*lengths));
    if (!starts || !lengths) {
        abort();
    }
    size_t count = 0;
    const char* p = path;
    while (*p) {
        const char* end = strchr(p, '/');
        size_t length = end ? (size_t)(end - p) : strlen(p);
        int is_dotdot = length == 2 && p[0] == '.' && p[1] == '.';
        /* A ".." that was kept cannot be cancelled by the next one. "a/../../b" drops "a" with the
           first "..", keeps the second and gives "../b"; the absolute "/../a" discards its ".."
           and gives "/a". */
        int kept_dotdot = count > 0 && lengths[count - 1] == 2 && memcmp(starts[count - 1], "..", 2) == 0;
        if (length == 0 || (length == 1 && p[0] == '.')) {
            /* nothing */
        } else if (is_dotdot && count > 0 && !kept_dotdot) {
            --count;
        } else if (!is_dotdot || !absolute) {
            /* Components point into path and are not terminated, hence the separate lengths; path
               must outlive them. */
            starts[count] = p;
            lengths[count] = length;
            ++count;
        }
        p += length;
        if (*p == '/') {
            ++p;
        }
    }
    sds result = sdsnew(absolute ? "/" : "");
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            result = sdscatlen(result, "/", 1);
        }
        result = sdscatlen(result, starts[i], lengths[i]);
    }
    /* Only a relative path can end up empty, as "a/.." does; "." still names that directory. */
    if (sdslen(result) == 0) {
        result = sdscpy(result, ".");
    }
    free(starts);
    free(lengths);
    return result;
}

/* An absolute path ignores base, and a relative base gives a relative result. Without dot
   components the joined text is returned as it is, so "/a//b" keeps both slashes. Returns NULL
   with errno set when the working directory is needed but can't be read. */
sds minicmn_AbsPath(const char* path, const char* base) {
    sds joined;
    if (minicmn_IsFullPath(path)) {
        joined = sdsnew(path);
    } else if (base && base[0] != '\0') {
        joined = minicmn_OsPathJoin(base, path);
    } else {
        sds current = minicmn_GetCurrentDirectory();
        if (!current) {
            return NULL;
        }
        joined = minicmn_OsPathJoin(current, path);
        sdsfree(current);
    }
    if (!has_dot_component(joined)) {
        return joined;
    }
    sds normalised = normalise(joined);
    sdsfree(joined);
    return normalised;
}

/* Follows symbolic links, so a link to a directory counts as a directory. An item of another type
   gives success with exists at 0, which means a 0 does not prove that the path is free. */
static int stat_is(const char* path, mode_t type, int* exists, minicmn_Error** error) {
    struct stat info;
    *exists = 0;
    if (stat(path, &info) != 0) {
        int err = errno;
        /* A missing target or a loop of links is an answer, not an error; other failures, such as
           denied access, leave the question open and are reported. */
        if (err == ENOENT || err == ELOOP) {
            return 0;
        }
        return minicmn_SetError(error, MINICMN_POSIX_ERROR(err));
    }
    *exists = (info.st_mode & S_IFMT) == type;
    return 0;
}

int minicmn_FileExist(const char* path, int* exists, minicmn_Error** error) {
    return stat_is(path, S_IFREG, exists, error);
}

int minicmn_DirectoryExist(const char* path, int* exists, minicmn_Error** error) {
    return stat_is(path, S_IFDIR, exists, error);
}

int minicmn_DeleteFileIfExist(const char* path, minicmn_Error** error) {
    /* A file that is already gone is the wanted outcome, so ENOENT counts as success. */
    if (unlink(path) != 0 && errno != ENOENT) {
        return minicmn_SetError(error, MINICMN_PATH_ERROR(errno, "cannot delete file: '%s'", path));
    }
    return 0;
}

int minicmn_OsPathRename(const char* from, const char* to, minicmn_Error** error) {
    if (rename(from, to) != 0) {
        int err = errno;
        sds message = sdscatfmt(sdsempty(), "cannot rename: '%s' to '%s'", from, to);
        minicmn_Error* failure = minicmn_makeWrappedPosixError(err, message, __FILE__, __LINE__);
        sdsfree(message);
        return minicmn_SetError(error, failure);
    }
    return 0;
}

int minicmn_GetFileModificationTime(const char* path, minicmn_TimeValue* time, minicmn_Error** error) {
    struct stat info;
    if (stat(path, &info) != 0) {
        return minicmn_SetError(error, MINICMN_POSIX_ERROR(errno));
    }
    time->seconds = (int64_t)info.st_mtim.tv_sec;
    /* Nanoseconds are cut, not rounded: 1999 becomes 1 microsecond. */
    time->microseconds = (int64_t)(info.st_mtim.tv_nsec / 1000);
    return 0;
}

int minicmn_SetFileModificationTime(const char* path, const minicmn_TimeValue* time, minicmn_Error** error) {
    struct timeval times[2];
    times[0].tv_sec = (time_t)time->seconds;
    times[0].tv_usec = (suseconds_t)time->microseconds;
    /* utimes takes the access time first and the modification time second; both are set to the
       same value. */
    times[1] = times[0];
    if (utimes(path, times) != 0) {
        return minicmn_SetError(error, MINICMN_POSIX_ERROR(errno));
    }
    return 0;
}

/* Bigger files are not held in memory at once. */
#define MAX_WHOLE_FILE_SIZE INT64_C(0x80000000)

static int read_whole_stream(minicmn_Stream* stream, minicmn_SizedBuffer** content, minicmn_Error** error) {
    int64_t size = 0;
    if (minicmn_StreamGetSize(stream, &size, error) != MINICMN_STREAM_OK) {
        return -1;
    }
    /* Checked before allocating. The limit itself is refused, so the largest size read is
       2147483647 bytes. */
    if (size >= MAX_WHOLE_FILE_SIZE) {
        return minicmn_SetError(error, MINICMN_LOGIC_ERROR("file size is too large to be read at once"));
    }
    minicmn_SizedBuffer* buffer = minicmn_szbuf_new((uint64_t)size, NULL);
    if (!buffer) {
        return minicmn_SetError(error, MINICMN_POSIX_ERROR(ENOMEM));
    }
    if (minicmn_StreamRead(stream, minicmn_szbuf_get_data(buffer), (size_t)size, error) !=
        MINICMN_STREAM_OK) {
        /* content is assigned only after a full success, so on failure the buffer has no other
           owner and is released here. */
        minicmn_DataFree(buffer);
        return -1;
    }
    *content = buffer;
    return 0;
}

int minicmn_ReadBinaryFile(const char* path, minicmn_SizedBuffer** content, minicmn_Error** error) {
    minicmn_Stream* stream = NULL;
    if (minicmn_OpenFileI(path, &stream, error) != 0) {
        return -1;
    }
    int result = read_whole_stream(stream, content, error);
    /* The stream is released whether the read succeeded or not; the buffer does not depend on it. */
    minicmn_DataFree(stream);
    return result;
}

int minicmn_CreateDir(const char* path, minicmn_Error** error) {
    if (mkdir(path, 0755) == 0) {
        return 0;
    }
    /* The existence test below may change errno, and the final error has to describe the mkdir
       failure. */
    int err = errno;
    if (err == EEXIST) {
        /* Only a directory already there counts as done; a file in its place does not. */
        int is_directory = 0;
        if (minicmn_DirectoryExist(path, &is_directory, error) != 0) {
            return -1;
        }
        if (is_directory) {
            return 0;
        }
    }
    return minicmn_SetError(error, MINICMN_PATH_ERROR(err, "can't create directory: '%s'", path));
}

static void free_paths(sds* paths, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        sdsfree(paths[i]);
    }
    free(paths);
}

/* The path and its ancestors up to (not including) the first existing directory,
 * deepest first. */
static int collect_missing(sds path, sds** missing, size_t* count, minicmn_Error** error) {
    size_t capacity = 8;
    sds* paths = (sds*)malloc(capacity * sizeof(sds));
    if (!paths) {
        abort();
    }
    size_t collected = 0;
    /* The array takes over path: on failure it is freed here with the rest, on success the caller
       frees it through the array. With "/a" present, "/a/b/c" yields "/a/b/c" and then "/a/b". */
    paths[collected++] = path;
    int failed = 0;
    for (;;) {
        /* The directory name of "/" is "/" again, so its length no longer drops and the walk ends
           there. */
        sds parent = minicmn_GetDirectoryName(paths[collected - 1]);
        int exists = 0;
        /* The root is reached when the name stops shrinking. */
        if (sdslen(parent) >= sdslen(paths[collected - 1])) {
            sdsfree(parent);
            break;
        }
        failed = minicmn_DirectoryExist(parent, &exists, error) != 0;
        if (failed || exists) {
            /* parent is not in the array yet, so free_paths would miss it. */
            sdsfree(parent);
            break;
        }
        if (collected == capacity) {
            capacity *= 2;
            paths = (sds*)realloc(paths, capacity * sizeof(sds));
            if (!paths) {
                abort();
            }
        }
        paths[collected++] = parent;
    }
    if (failed) {
        free_paths(paths, collected);
        return -1;
    }
    *missing = paths;
    *count = collected;
    return 0;
}

int minicmn_CreateDirRecursive(const char* path, minicmn_Error** error) {
    int exists = 0;
    if (minicmn_DirectoryExist(path, &exists, error) != 0) {
        return -1;
    }
    if (exists) {
        return 0;
    }
    /* An absolute path makes the walk upwards end at "/"; a relative "a" would lead to an empty
       name. Resolving dots also means that "x/../y" does not create x. */
    sds absolute = minicmn_AbsPath(path, NULL);
    if (!absolute) {
        return minicmn_SetError(error, MINICMN_PATH_ERROR(errno, "can't create directory: '%s'", path));
    }
    sds* missing = NULL;
    size_t count = 0;
    if (collect_missing(absolute, &missing, &count, error) != 0) {
        /* absolute already belongs to collect_missing, which freed it on this path. */
        return -1;
    }
    int result = 0;
    /* Runs from the end of the array because mkdir needs an existing parent. The first failure
       stops the loop, and directories made before it stay. */
    for (size_t i = count; i > 0 && result == 0; --i) {
        result = minicmn_CreateDir(missing[i - 1], error);
    }
    free_paths(missing, count);
    return result;
}
