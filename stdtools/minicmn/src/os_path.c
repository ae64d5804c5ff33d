/*
 * Splits and joins paths purely as text, without touching the file system. The functions share two
 * scanners, one that ignores trailing slashes and one that finds the last slash, and return new
 * sds strings that the caller frees.
 */
#include "minicmn/os_path.h"

#include <string.h>
#include <sys/types.h>

/* Length of path without its trailing '/' characters. */
static size_t length_without_trailing_slashes(const char* path, size_t length) {
    while (length > 0 && path[length - 1] == '/') {
        --length;
    }
    return length;
}

/* Index of the last '/' before length, or -1. */
static ssize_t last_slash(const char* path, size_t length) {
    for (ssize_t i = (ssize_t)length - 1; i >= 0; --i) {
        if (path[i] == '/') {
            return i;
        }
    }
    return -1;
}

sds minicmn_GetBaseName(const char* path) {
    if (path[0] == '/') {
        ++path;
    }
    size_t end = length_without_trailing_slashes(path, strlen(path));
    /* With no slash the index is -1, so start becomes 0 and the whole name is taken. "/usr/lib/"
       gives "lib" and "/" gives an empty string. */
    size_t start = (size_t)(last_slash(path, end) + 1);
    return sdsnewlen(path + start, end - start);
}

sds minicmn_GetDirectoryName(const char* path) {
    ssize_t slash = last_slash(path, length_without_trailing_slashes(path, strlen(path)));
    /* Repeated separators are dropped too: "a//b" gives "a". "/usr" leaves nothing and falls to
       the "/" case below, while "name" gives an empty string. */
    size_t end = slash < 0 ? 0 : length_without_trailing_slashes(path, (size_t)slash);
    if (end == 0) {
        return sdsnew(minicmn_IsFullPath(path) ? "/" : "");
    }
    return sdsnewlen(path, end);
}

sds minicmn_OsPathJoin(const char* first, const char* second) {
    sds joined = sdsnew(first);
    if (second[0] == '\0') {
        return joined;
    }
    size_t length = sdslen(joined);
    if (length > 0 && joined[length - 1] != '/') {
        joined = sdscatlen(joined, "/", 1);
    }
    return sdscat(joined, second);
}

sds minicmn_GetFileExtension(const char* path) {
    sds base = minicmn_GetBaseName(path);
    const char* dot = strrchr(base, '.');
    /* A dot that starts the name marks no extension: ".profile" has none, and "a.tar.gz" has "gz". */
    sds extension = sdsnew(dot && dot != base ? dot + 1 : "");
    sdsfree(base);
    return extension;
}

sds minicmn_StripFileExtension(const char* path) {
    sds extension = minicmn_GetFileExtension(path);
    size_t length = strlen(path);
    /* Counts the dot as well: "a.txt" has suffix 4 and keeps 1 character, while "a.txt/" stays
       unchanged. */
    size_t suffix = sdslen(extension) + 1;
    /* The extension is taken from the base name, which ignores trailing '/': only strip
     * it when it really ends the path. */
    int strip = sdslen(extension) > 0 && length > suffix && path[length - suffix] == '.' &&
                memcmp(path + length - suffix + 1, extension, sdslen(extension)) == 0;
    sdsfree(extension);
    return strip ? sdsnewlen(path, length - suffix) : sdsnew(path);
}

int minicmn_IsFullPath(const char* path) { return path[0] == '/'; }
