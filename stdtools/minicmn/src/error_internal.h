#pragma once

#include "minicmn/error.h"

/* New logic-kind error object (reference count 1, no fields, no details) with copies of
 * message and source_file; the kind is set afterwards by the POSIX constructors. */
minicmn_Error* _minicmn_ErrorStructAlloc(int32_t code, const char* message, const char* source_file,
                                         unsigned line);

/* Takes ownership of `field` and inserts it by the unique-name rule: a field of the same
 * name is replaced in place (and freed), a new name is appended. */
void minicmn_AddNewField(minicmn_Error* error, minicmn_ErrorField* field);

void _minicmn_ErrorFieldFree(minicmn_ErrorField* field);
