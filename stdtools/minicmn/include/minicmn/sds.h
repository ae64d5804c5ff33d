#pragma once

/* Dynamic strings: heap text handed around as a plain char*, with its length
 * and capacity stored just before the first byte. The bytes may contain NULs
 * (the length is authoritative) and are always followed by a NUL, so an sds
 * can be passed to any function that wants a C string.
 *
 * Functions that may grow a string can move it and return the new pointer;
 * the old pointer must not be used afterwards (s = sdscat(s, "x")).
 * An allocation failure aborts the process. */

#include <stdarg.h>
#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char* sds;

/* Read-only functions take const char*, but the argument must still be an sds. */

/* Creation and release. sdsnewlen with init == NULL gives len zero bytes;
 * sdsnew(NULL) gives an empty string. sdsfree(NULL) does nothing. */
sds sdsnewlen(const void* init, size_t len);
sds sdsnew(const char* init);
sds sdsempty(void);
sds sdsdup(const char* s);
void sdsfree(sds s);

/* Length in bytes (0 for NULL), free room after the text, and capacity. */
size_t sdslen(const char* s);
size_t sdsavail(const char* s);
size_t sdsalloc(const char* s);

/* Makes the string empty, keeping its memory. */
void sdsclear(sds s);

/* Grows the string to len bytes, filling the new part with zeros; a shorter
 * or equal len leaves it unchanged. */
sds sdsgrowzero(sds s, size_t len);

/* Appending. */
sds sdscatlen(sds s, const void* data, size_t len);
sds sdscat(sds s, const char* text);
sds sdscatsds(sds s, const char* other);
sds sdscatvprintf(sds s, const char* fmt, va_list ap) __attribute__((format(printf, 2, 0)));
sds sdscatprintf(sds s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

/* A small, fast formatter. Directives: %s (C string), %S (sds), %i (int),
 * %I (int64_t), %u (unsigned), %U (uint64_t), %% (a percent sign). Any other
 * character after '%' is copied as it stands. */
sds sdscatfmt(sds s, const char* fmt, ...);

/* Replacing the content. */
sds sdscpylen(sds s, const void* data, size_t len);
sds sdscpy(sds s, const char* text);

/* Keeps the bytes from start to end, both inclusive; negative indexes count
 * from the end (-1 is the last byte). An empty range empties the string. */
void sdsrange(sds s, ssize_t start, ssize_t end);

/* Removes the bytes found in cset from both ends. */
sds sdstrim(sds s, const char* cset);

/* Byte-wise comparison; a shorter prefix sorts first. */
int sdscmp(const char* a, const char* b);

/* Low level: ensure room for addlen more bytes; then, after writing into the
 * room, move the length by incr (which may be negative) and re-terminate. */
sds sdsMakeRoomFor(sds s, size_t addlen);
void sdsIncrLen(sds s, ssize_t incr);
/* Sets the length to strlen(s), for text written into the string directly. */
void sdsupdatelen(sds s);
/* Shrinks the capacity to the length. */
sds sdsRemoveFreeSpace(sds s);

#ifdef __cplusplus
}
#endif
