#pragma once

/* Directory iteration of the C layer.
 *
 * An iterator is valid from its creation (where it is already on the first
 * entry) until the last entry has been passed or an error occurred. Entries
 * come in the order the directory yields them, without "." and "..". The
 * iterator is released with minicmn_DataFree() and used by one thread at a
 * time. */

#include <dirent.h>

#include "minicmn/data_model.h"
#include "minicmn/error.h"
#include "minicmn/sds.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Taken from lstat(2): links are reported as links, not followed. */
typedef enum _minicmn_FsItemType {
    MINICMN_FS_ITEM_OTHER = 0, /* device, socket, pipe */
    MINICMN_FS_ITEM_FILE = 1,
    MINICMN_FS_ITEM_DIRECTORY = 2,
    MINICMN_FS_ITEM_LINK = 3,
} minicmn_FsItemType;

/* The current entry; name and path belong to the iterator and change with the
 * next step. */
typedef struct _minicmn_FsItem {
    minicmn_FsItemType type;
    const char* name;
    const char* path; /* the directory path, '/' unless it is the root, the name */
} minicmn_FsItem;

typedef struct _minicmn_DirIterator {
    minicmn_DataModelHeader header; /* release: minicmn_DirIteratorFree, object: this iterator */
    DIR* handle;
    sds directory; /* without trailing '/', never shorter than one character */
    sds name;
    sds path;
    minicmn_FsItemType type;
    int valid;
} minicmn_DirIterator;

/* Release function (called through minicmn_DataFree). */
intptr_t minicmn_DirIteratorFree(void* iterator);

/* Opens the directory and moves to its first entry. Failure: "can't enumerate
 * directory: '<directory>'" with the POSIX error as details. */
int minicmn_CreateDirIterator(const char* directory, minicmn_DirIterator** iterator, minicmn_Error** error);

/* *valid tells whether the iterator is on an entry; only then is item filled. */
void minicmn_DirIteratorGet(const minicmn_DirIterator* iterator, minicmn_FsItem* item, int* valid);

/* Moves to the next entry; *valid becomes 0 at the end. Calling it on an
 * invalid iterator fails with "invalid iterator for directory: '<directory>'". */
int minicmn_DirIteratorNext(minicmn_DirIterator* iterator, minicmn_Error** error, int* valid);

#ifdef __cplusplus
}
#endif
