#pragma once

/* Paths and files of the C layer.
 *
 * The path helpers are pure string functions with '/' as the only separator;
 * they return a new dynamic string that the caller frees with sdsfree. The
 * file functions return 0 or -1 and hand a new error through the error
 * out-parameter. */

#include "minicmn/error.h"
#include "minicmn/os_time.h"
#include "minicmn/sds.h"
#include "minicmn/sized_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Last component: "/a/b/" gives "b"; the root and "" give "". */
sds minicmn_GetBaseName(const char* path);
/* Everything before the last component, without trailing '/': "/a/b" gives
 * "/a", "/a" and "/" give "/", "a" gives "", "a/b/" gives "a". */
sds minicmn_GetDirectoryName(const char* path);
/* first, a '/' when needed, then second; first alone when second is empty.
 * An absolute second is appended all the same. */
sds minicmn_OsPathJoin(const char* first, const char* second);
/* Text after the last '.' of the base name; "" when there is none or the base
 * name starts with its last '.'. */
sds minicmn_GetFileExtension(const char* path);
/* The path without ".<extension>" when it has an extension. */
sds minicmn_StripFileExtension(const char* path);
/* The path starts with '/'. */
int minicmn_IsFullPath(const char* path);

/* The current directory, or NULL with errno set when it cannot be found. */
sds minicmn_GetCurrentDirectory(void);

/* A relative path is joined to base, or to the current directory when base is
 * NULL or empty. The result is normalised only when it has "." or ".."
 * components ("/a/./b/../c" gives "/a/c"); otherwise it comes back as it is,
 * repeated and trailing slashes included. NULL with errno set when the current
 * directory is needed but cannot be found. */
sds minicmn_AbsPath(const char* path, const char* base);

/* stat(2), links followed: *exists is set when the target is a regular file
 * (respectively a directory); a missing target or a link loop is no error. */
int minicmn_FileExist(const char* path, int* exists, minicmn_Error** error);
int minicmn_DirectoryExist(const char* path, int* exists, minicmn_Error** error);

/* A missing file is no error. */
int minicmn_DeleteFileIfExist(const char* path, minicmn_Error** error);
int minicmn_OsPathRename(const char* from, const char* to, minicmn_Error** error);

int minicmn_GetFileModificationTime(const char* path, minicmn_TimeValue* time, minicmn_Error** error);
/* Sets the access and the modification time. */
int minicmn_SetFileModificationTime(const char* path, const minicmn_TimeValue* time, minicmn_Error** error);

/* The whole content of a file (below 2 GiB) in a new sized buffer. */
int minicmn_ReadBinaryFile(const char* path, minicmn_SizedBuffer** content, minicmn_Error** error);

/* mkdir with mode 0755; an existing directory is no error, anything else in its
 * place is. */
int minicmn_CreateDir(const char* path, minicmn_Error** error);
/* Creates the directory and its missing ancestors. */
int minicmn_CreateDirRecursive(const char* path, minicmn_Error** error);

#ifdef __cplusplus
}
#endif
