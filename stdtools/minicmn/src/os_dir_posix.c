/*
 * Walks the entries of one directory with a reference-counted iterator that stands on a current
 * item. Creation opens the directory and already steps to the first item, so callers read with
 * minicmn_DirIteratorGet before they advance with minicmn_DirIteratorNext. The valid flag in the
 * iterator ties these together: it is cleared at the end or on an error, after which there is no
 * item to read.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "minicmn/os_dir.h"
#include "os_error_internal.h"

intptr_t minicmn_DirIteratorFree(void* object) {
    minicmn_DirIterator* iterator = (minicmn_DirIterator*)object;
    int64_t remaining = minicmn_DataModelDecRef(&iterator->header);
    /* Other holders still use the handle and the strings, so nothing is released until the count
       reaches zero. */
    if (remaining != 0) {
        return (intptr_t)remaining;
    }
    if (iterator->handle) {
        closedir(iterator->handle);
    }
    sdsfree(iterator->directory);
    sdsfree(iterator->name);
    sdsfree(iterator->path);
    return 0;
}

static minicmn_FsItemType type_of(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG:
            return MINICMN_FS_ITEM_FILE;
        case S_IFDIR:
            return MINICMN_FS_ITEM_DIRECTORY;
        case S_IFLNK:
            return MINICMN_FS_ITEM_LINK;
        default:
            return MINICMN_FS_ITEM_OTHER;
    }
}

static int is_dot_or_dotdot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

static int enumeration_failed(minicmn_DirIterator* iterator, int err, minicmn_Error** error) {
    iterator->valid = 0;
    return minicmn_SetError(error,
                            MINICMN_PATH_ERROR(err, "can't enumerate directory: '%s'", iterator->directory));
}

int minicmn_DirIteratorNext(minicmn_DirIterator* iterator, minicmn_Error** error, int* valid) {
    *valid = 0;
    /* The flag is already cleared when the end was reported, so one more step is an error, not a
       second end. The same holds for a step on an empty directory. */
    if (!iterator->valid) {
        sds message = sdscatfmt(sdsempty(), "invalid iterator for directory: '%s'", iterator->directory);
        minicmn_Error* failure = MINICMN_LOGIC_ERROR(message);
        sdsfree(message);
        return minicmn_SetError(error, failure);
    }
    for (;;) {
        /* readdir keeps its entry per directory handle, and a handle is used by one thread. */
        errno = 0;
        struct dirent* entry = readdir(iterator->handle);
        if (!entry) {
            /* readdir returns NULL both at the end and on failure; only a changed errno tells them
               apart. */
            if (errno != 0) {
                return enumeration_failed(iterator, errno, error);
            }
            iterator->valid = 0;
            return 0;
        }
        if (is_dot_or_dotdot(entry->d_name)) {
            continue;
        }
        iterator->name = sdscpy(iterator->name, entry->d_name);
        iterator->path = sdscpylen(iterator->path, iterator->directory, sdslen(iterator->directory));
        /* The root already ends in '/': "/" and "etc" give "/etc", while "/usr" and "lib" need the
           separator. */
        if (strcmp(iterator->directory, "/") != 0) {
            iterator->path = sdscatlen(iterator->path, "/", 1);
        }
        iterator->path = sdscatsds(iterator->path, iterator->name);
        struct stat info;
        /* lstat does not follow links, so a symbolic link is reported as a link and a dangling one
           does not fail. */
        if (lstat(iterator->path, &info) != 0) {
            return enumeration_failed(iterator, errno, error);
        }
        iterator->type = type_of(info.st_mode);
        *valid = 1;
        return 0;
    }
}

int minicmn_CreateDirIterator(const char* directory, minicmn_DirIterator** iterator, minicmn_Error** error) {
    sds path = sdsnew(directory);
    /* Trailing slashes go so that joined paths have one separator: "/tmp//" becomes "/tmp". The
       length test keeps a lone "/". */
    while (sdslen(path) > 1 && path[sdslen(path) - 1] == '/') {
        sdsrange(path, 0, -2);
    }
    DIR* handle = opendir(path);
    if (!handle) {
        int err = errno;
        sdsfree(path);
        return minicmn_SetError(error, MINICMN_PATH_ERROR(err, "can't enumerate directory: '%s'", directory));
    }
    minicmn_DirIterator* created = (minicmn_DirIterator*)calloc(1, sizeof(minicmn_DirIterator));
    if (!created) {
        closedir(handle);
        sdsfree(path);
        return minicmn_SetError(error,
                                MINICMN_PATH_ERROR(ENOMEM, "can't enumerate directory: '%s'", directory));
    }
    minicmn_DataModelInit(&created->header, minicmn_DirIteratorFree, created);
    created->handle = handle;
    created->directory = path;
    created->name = sdsempty();
    created->path = sdsempty();
    created->valid = 1;
    int valid = 0;
    /* An empty directory is no failure here: creation succeeds and the iterator is simply not
       valid. */
    if (minicmn_DirIteratorNext(created, error, &valid) != 0) {
        /* From here the iterator owns handle and path, so releasing it replaces the separate
           closedir and sdsfree above. */
        minicmn_DataFree(created);
        return -1;
    }
    *iterator = created;
    return 0;
}

void minicmn_DirIteratorGet(const minicmn_DirIterator* iterator, minicmn_FsItem* item, int* valid) {
    *valid = iterator->valid;
    if (iterator->valid) {
        item->type = iterator->type;
        /* The item borrows the iterator's strings. The next step overwrites or reallocates them,
           so a caller that keeps a name must copy it first. */
        item->name = iterator->name;
        item->path = iterator->path;
    }
}
