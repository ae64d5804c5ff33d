#pragma once

#include "minicmn/error.h"

/* A logic error with the message whose details hold the POSIX error of errnum. */
minicmn_Error* minicmn_makeWrappedPosixError(int errnum, const char* message, const char* source_file,
                                             unsigned line);

/* The same with the message made by sdscatfmt from format and one path. */
minicmn_Error* minicmn_makePathError(int errnum, const char* format, const char* path,
                                     const char* source_file, unsigned line);

#define MINICMN_PATH_ERROR(errnum, format, path) \
    minicmn_makePathError((errnum), (format), (path), __FILE__, __LINE__)
