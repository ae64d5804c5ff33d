/*
 * Turns errno values into error objects carrying the number and the system's text. The macro must
 * precede the first include, as it selects the strerror_r that returns a pointer.
 */
#define _GNU_SOURCE
#include <string.h>

#include "error_internal.h"

sds minicmn_FormatPosixErrorMessage(int errnum) {
    char buffer[256];
    /* The GNU strerror_r, unlike strerror, is safe to call from any thread. */
    const char* text = strerror_r(errnum, buffer, sizeof(buffer));
    /* The text may lie outside buffer, so only the returned pointer is used. */
    if (!text || !*text) {
        return sdscatprintf(sdsempty(), "errno=%u, no error message is available", (unsigned)errnum);
    }
    return sdsnew(text);
}

minicmn_Error* minicmn_makePosixError(int errnum, const char* source_file, unsigned line) {
    sds message = minicmn_FormatPosixErrorMessage(errnum);
    minicmn_Error* error = _minicmn_ErrorStructAlloc(errnum, message, source_file, line);
    sdsfree(message);
    error->kind_flags |= MINICMN_ERROR_KIND_POSIX;
    return error;
}
