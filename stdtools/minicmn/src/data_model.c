/*
 * Releases reference-counted objects and builds the error objects that use the same scheme.
 * minicmn_DataFree treats the start of an object as its header, calls the release function stored
 * there and frees the block when no reference remains. A release function therefore frees what the
 * object holds but leaves the object's own block to its caller. Errors follow this contract and
 * may link to further errors as details, which are released along with them.
 */
#include "minicmn/data_model.h"

#include <stdarg.h>
#include <stdlib.h>

#include "error_internal.h"

void minicmn_DataModelInit(minicmn_DataModelHeader* header, minicmn_ReleaseFunc release, void* object) {
    header->release = release;
    header->object = object;
    header->ref_count = 1;
}

void minicmn_DataFree(void* object) {
    if (!object) {
        return;
    }
    minicmn_DataModelHeader* header = (minicmn_DataModelHeader*)object;
    /* A header without a release function or object has no count to ask for, so the block is freed
       at once. */
    if (header->release && header->object) {
        intptr_t remaining = header->release(header->object);
        if (remaining < 0) {
            /* Released more often than referenced: memory is already corrupt. */
            abort();
        }
        if (remaining > 0) {
            return;
        }
    }
    free(object);
}

static void free_error_content(minicmn_Error* error) {
    sdsfree(error->source_file);
    sdsfree(error->message);
    minicmn_ErrorField* field = error->fields;
    while (field) {
        minicmn_ErrorField* next = field->next;
        _minicmn_ErrorFieldFree(field);
        field = next;
    }
}

/* Example: for A -> B -> C where B has a second owner, releasing A's last reference frees A's
   content, lowers B to 1 and leaves C alone. */
intptr_t minicmn_ErrorStructFree(void* object) {
    minicmn_Error* error = (minicmn_Error*)object;
    int64_t remaining = minicmn_DataModelDecRef(&error->header);
    if (remaining != 0) {
        return (intptr_t)remaining;
    }
    free_error_content(error);
    /* Release the details chain in a loop rather than by recursion, so that a long chain
     * cannot exhaust the stack. */
    minicmn_Error* next = error->next;
    /* Only errors with this release function can be unwound by hand; anything else ending the
       chain goes through minicmn_DataFree below. */
    while (next && next->header.release == minicmn_ErrorStructFree) {
        int64_t left = minicmn_DataModelDecRef(&next->header);
        if (left < 0) {
            abort();
        }
        if (left > 0) {
            return 0;
        }
        minicmn_Error* after = next->next;
        free_error_content(next);
        /* This link did not come through minicmn_DataFree, so its block must be freed here, after
           its next pointer has been read. */
        free(next);
        next = after;
    }
    minicmn_DataFree(next);
    return 0;
}

minicmn_Error* _minicmn_ErrorStructAlloc(int32_t code, const char* message, const char* source_file,
                                         unsigned line) {
    /* Zeroed memory gives the error an empty field list and no details. */
    minicmn_Error* error = (minicmn_Error*)calloc(1, sizeof(minicmn_Error));
    if (!error) {
        abort();
    }
    minicmn_DataModelInit(&error->header, minicmn_ErrorStructFree, error);
    error->source_file = sdsnew(source_file);
    error->message = sdsnew(message);
    error->kind_flags = MINICMN_ERROR_KIND_LOGIC;
    error->code = code;
    error->line = line;
    return error;
}

minicmn_Error* minicmn_makeLogicError(const char* message, const char* source_file, unsigned line) {
    return _minicmn_ErrorStructAlloc(-1, message, source_file, line);
}

minicmn_Error* minicmn_makeLogicErrorF(const char* source_file, unsigned line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sds message = sdscatvprintf(sdsempty(), fmt, ap);
    va_end(ap);
    /* The error keeps its own copy of the message, so the formatted string is freed afterwards. */
    minicmn_Error* error = minicmn_makeLogicError(message, source_file, line);
    sdsfree(message);
    return error;
}

minicmn_Error* minicmn_ErrorAddRef(minicmn_Error* error) {
    if (error) {
        minicmn_DataModelIncRef(&error->header);
    }
    return error;
}

/* Takes over the caller's reference to error. The slot must hold NULL or a live error, since its
   old content is released; the constant -1 lets callers return the call directly. */
int minicmn_SetError(minicmn_Error** out, minicmn_Error* error) {
    if (out) {
        minicmn_DataFree(*out);
        *out = error;
    } else {
        minicmn_DataFree(error);
    }
    return -1;
}
