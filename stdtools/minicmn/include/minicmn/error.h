#pragma once

/* Error objects of the C layer.
 *
 * Functions that can fail return 0 (or a result code) and hand a new error
 * through an out-parameter (minicmn_Error** error); the receiver owns that
 * reference and drops it with minicmn_DataFree(). An error carries a message,
 * the source location that made it, named fields and a chain of further
 * errors that explain it (its details).
 *
 * Errors are built by the code that creates them, before they are shared;
 * after that only the reference count changes (atomically). */

#include <stdint.h>

#include "minicmn/data_model.h"
#include "minicmn/sds.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Kind flags. */
#define MINICMN_ERROR_KIND_LOGIC 0u
#define MINICMN_ERROR_KIND_POSIX 2u

/* Field types. */
#define MINICMN_ERROR_FIELD_STRING 1u
#define MINICMN_ERROR_FIELD_INTEGER 2u

/* Format flags of integer fields (string fields use 0). */
#define MINICMN_ERROR_FIELD_SIGNED 1u
#define MINICMN_ERROR_FIELD_HEX 2u
#define MINICMN_ERROR_FIELD_32BIT 4u

/* Modes of minicmn_FormatErrorMessage. */
#define MINICMN_ERROR_FORMAT_COMPACT 1
/* One line per error of the chain with its source location and fields; for
 * diagnostics only. */
#define MINICMN_ERROR_FORMAT_DETAILED 2

/* Integer field (format flags 4): the stream result code of a stream or file
 * failure. */
extern const char minicmn_ERROR_TAG_STREAM_IO[]; /* "StreamIO" */

typedef struct _minicmn_ErrorField {
    sds name;
    uint32_t type;
    uint32_t format_flags;
    union {
        sds string_value;
        int64_t integer_value;
    } value;
    struct _minicmn_ErrorField* next;
} minicmn_ErrorField;

typedef struct _minicmn_Error {
    minicmn_DataModelHeader header; /* release: minicmn_ErrorStructFree */
    minicmn_ErrorField* fields;     /* in insertion order, unique names */
    struct _minicmn_Error* next;    /* next error of the details chain (one reference held) */
    sds source_file;
    sds message;
    uint32_t kind_flags;
    int32_t code; /* errno of a POSIX error, -1 for a logic error */
    uint32_t line;
} minicmn_Error;

/* Release function of error objects (called through minicmn_DataFree). */
intptr_t minicmn_ErrorStructFree(void* error);

/* New error with reference count 1; the strings are copied. */
minicmn_Error* minicmn_makeLogicError(const char* message, const char* source_file, unsigned line);
/* Logic error with a printf-formatted message. */
minicmn_Error* minicmn_makeLogicErrorF(const char* source_file, unsigned line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* POSIX error: message minicmn_FormatPosixErrorMessage(errnum), code errnum. */
minicmn_Error* minicmn_makePosixError(int errnum, const char* source_file, unsigned line);

/* strerror(errnum), or "errno=%u, no error message is available" when the
 * system has no text. The caller frees the result with sdsfree. */
sds minicmn_FormatPosixErrorMessage(int errnum);

/* Adds a reference; returns the error (NULL stays NULL). */
minicmn_Error* minicmn_ErrorAddRef(minicmn_Error* error);

/* Links details (and its own chain) after the last error of error's chain,
 * adding one reference to details. Returns 0, or -1 without any change when
 * an argument is NULL or details already reach the end of error's chain
 * (which includes details == error and details already in the chain): the
 * link would make the chain a loop. */
int minicmn_ErrorAddDetails(minicmn_Error* error, minicmn_Error* details);

/* Add a field, or replace the field of the same name in place. The name and
 * text are copied. Return 0, or -1 when error or name is NULL. */
int minicmn_AddStringField(minicmn_Error* error, const char* name, const char* text, uint32_t format_flags);
int minicmn_AddIntegerField(minicmn_Error* error, const char* name, int64_t value, uint32_t format_flags);

/* Reading fields, in list order. */
const minicmn_ErrorField* minicmn_ErrorFieldGetFirst(const minicmn_Error* error);
const minicmn_ErrorField* minicmn_ErrorFieldGetNext(const minicmn_ErrorField* field);
const char* minicmn_ErrorFieldGetName(const minicmn_ErrorField* field);
uint32_t minicmn_ErrorFieldGetType(const minicmn_ErrorField* field);
uint32_t minicmn_ErrorFieldGetFormatFlags(const minicmn_ErrorField* field);
/* NULL unless the field is a string field. */
const char* minicmn_ErrorFieldGetStringValue(const minicmn_ErrorField* field);
/* 0 unless the field is an integer field. */
int64_t minicmn_ErrorFieldGetIntegerValue(const minicmn_ErrorField* field);

/* Text of an error and its chain (mode MINICMN_ERROR_FORMAT_COMPACT: the
 * messages joined by "; ", POSIX errors as "errno N: text"). A NULL error
 * gives an empty string. The caller frees the result with sdsfree. */
sds minicmn_FormatErrorMessage(const minicmn_Error* error, int mode);

/* Stores a new error in an error out-parameter and returns -1, so a failing
 * function can end with: return minicmn_SetError(error_out, MINICMN_POSIX_ERROR(errno));
 * A NULL out-parameter drops the error; an error already stored there is
 * released first. */
int minicmn_SetError(minicmn_Error** out, minicmn_Error* error);

/* Errors carrying the caller's source location. */
#define MINICMN_LOGIC_ERROR(message) minicmn_makeLogicError((message), __FILE__, __LINE__)
#define MINICMN_LOGIC_ERRORF(...) minicmn_makeLogicErrorF(__FILE__, __LINE__, __VA_ARGS__)
#define MINICMN_POSIX_ERROR(errnum) minicmn_makePosixError((errnum), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
