/*
 * Builds errors out of named fields and chained details, and renders them as text. An error owns a
 * linked list of fields with unique names, while its next pointer leads to the errors that explain
 * it. The add functions validate their arguments, build a field and pass it to
 * minicmn_AddNewField, which takes ownership. Formatting walks the chain from the outermost error
 * and appends each one to a single growing sds, so every helper returns the possibly moved string
 * and its caller must keep that result.
 */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "error_internal.h"

const char minicmn_ERROR_TAG_STREAM_IO[] = "StreamIO";

/* Hands back the same pointer, so a container using it stores the caller's object itself. Pair it
   with minicmn_rel_nop, since nothing was allocated that could be released. */
void* minicmn_dup_nop(const void* value) { return (void*)value; }

void minicmn_rel_nop(void* value) { (void)value; }

/* Appends details after the last error of the chain and takes its own reference, so the caller
   still has to release the one it holds. With A -> B, adding B again stops at B and returns -1,
   leaving links and counts unchanged. */
int minicmn_ErrorAddDetails(minicmn_Error* error, minicmn_Error* details) {
    if (!error || !details) {
        return -1;
    }
    minicmn_Error* last = error;
    while (last->next) {
        last = last->next;
    }
    /* Chains never loop, so linking makes one exactly when `last` is reachable from details
     * (details is the error itself or any error of its chain). */
    for (const minicmn_Error* e = details; e; e = e->next) {
        if (e == last) {
            return -1;
        }
    }
    last->next = minicmn_ErrorAddRef(details);
    return 0;
}

/* Does not unlink the field, so the list must already bypass it. Only a string field has text to
   free. */
void _minicmn_ErrorFieldFree(minicmn_ErrorField* field) {
    sdsfree(field->name);
    if (field->type == MINICMN_ERROR_FIELD_STRING) {
        sdsfree(field->value.string_value);
    }
    free(field);
}

/* Walks by the address of each link, so replacing the head needs no special case. A field of the
   same name is replaced in its old position; a new name goes last, which keeps the printed order
   stable. */
void minicmn_AddNewField(minicmn_Error* error, minicmn_ErrorField* field) {
    minicmn_ErrorField** link = &error->fields;
    while (*link) {
        minicmn_ErrorField* current = *link;
        if (sdscmp(current->name, field->name) == 0) {
            /* The successor has to be taken over before current is freed. */
            field->next = current->next;
            *link = field;
            _minicmn_ErrorFieldFree(current);
            return;
        }
        link = &current->next;
    }
    field->next = NULL;
    *link = field;
}

/* Zeroed memory leaves next and the value empty until the caller sets them. Running out of memory
   aborts, so callers need no check. */
static minicmn_ErrorField* new_field(const char* name, uint32_t type, uint32_t format_flags) {
    minicmn_ErrorField* field = (minicmn_ErrorField*)calloc(1, sizeof(minicmn_ErrorField));
    if (!field) {
        abort();
    }
    field->name = sdsnew(name);
    field->type = type;
    field->format_flags = format_flags;
    return field;
}

/* Copies both name and text; a NULL text is stored as an empty string. */
int minicmn_AddStringField(minicmn_Error* error, const char* name, const char* text, uint32_t format_flags) {
    if (!error || !name) {
        return -1;
    }
    minicmn_ErrorField* field = new_field(name, MINICMN_ERROR_FIELD_STRING, format_flags);
    field->value.string_value = sdsnew(text);
    minicmn_AddNewField(error, field);
    return 0;
}

int minicmn_AddIntegerField(minicmn_Error* error, const char* name, int64_t value, uint32_t format_flags) {
    if (!error || !name) {
        return -1;
    }
    minicmn_ErrorField* field = new_field(name, MINICMN_ERROR_FIELD_INTEGER, format_flags);
    field->value.integer_value = value;
    minicmn_AddNewField(error, field);
    return 0;
}

const minicmn_ErrorField* minicmn_ErrorFieldGetFirst(const minicmn_Error* error) {
    return error ? error->fields : NULL;
}

const minicmn_ErrorField* minicmn_ErrorFieldGetNext(const minicmn_ErrorField* field) {
    return field ? field->next : NULL;
}

const char* minicmn_ErrorFieldGetName(const minicmn_ErrorField* field) { return field->name; }

uint32_t minicmn_ErrorFieldGetType(const minicmn_ErrorField* field) { return field->type; }

uint32_t minicmn_ErrorFieldGetFormatFlags(const minicmn_ErrorField* field) { return field->format_flags; }

const char* minicmn_ErrorFieldGetStringValue(const minicmn_ErrorField* field) {
    return field->type == MINICMN_ERROR_FIELD_STRING ? field->value.string_value : NULL;
}

/* Gives 0 for a string field too, so check the type when 0 is a meaningful value. */
int64_t minicmn_ErrorFieldGetIntegerValue(const minicmn_ErrorField* field) {
    return field->type == MINICMN_ERROR_FIELD_INTEGER ? field->value.integer_value : 0;
}

static int is_blank(char c) { return c == ' ' || c == '\t'; }

/* Appends the message as one line: every line is trimmed and empty lines are dropped; a
 * line after the first is preceded by a single space (by its number, so a message that
 * starts with a line feed gives a leading space). Trailing blanks of the last piece stay. */
static sds format_multiline_text(sds out, const char* text, size_t length) {
    size_t begin = 0;
    for (unsigned number = 0;; ++number) {
        /* The search is bounded by length, not by a NUL. For "a \n\n b" the pieces give "a",
           nothing and " b", hence "a b". */
        const char* feed = memchr(text + begin, '\n', length - begin);
        size_t end = feed ? (size_t)(feed - text) : length;
        size_t first = begin;
        while (first < end && is_blank(text[first])) {
            ++first;
        }
        if (!feed) {
            if (first < end) {
                if (number > 0) {
                    out = sdscatlen(out, " ", 1);
                }
                out = sdscatlen(out, text + first, end - first);
            }
            return out;
        }
        size_t last = end;
        while (last > first && is_blank(text[last - 1])) {
            --last;
        }
        if (last > first) {
            if (number > 0) {
                out = sdscatlen(out, " ", 1);
            }
            out = sdscatlen(out, text + first, last - first);
        }
        begin = end + 1;
    }
}

static sds format_one(sds out, const minicmn_Error* error) {
    if (error->kind_flags & MINICMN_ERROR_KIND_POSIX) {
        out = sdscatfmt(out, "errno %i: ", error->code);
    }
    return format_multiline_text(out, error->message, sdslen(error->message));
}

/* Hex takes precedence over signed. For -1, the 32-bit flag gives 0xffffffff in hex, -1 when
   signed and 4294967295 otherwise. */
static sds format_integer_field(sds out, const minicmn_ErrorField* field) {
    int64_t value = field->value.integer_value;
    int narrow = (field->format_flags & MINICMN_ERROR_FIELD_32BIT) != 0;
    if (field->format_flags & MINICMN_ERROR_FIELD_HEX) {
        uint64_t bits = narrow ? (uint32_t)value : (uint64_t)value;
        /* sdscatfmt has no hexadecimal directive, hence the printf variant here. */
        return sdscatprintf(out, "0x%" PRIx64, bits);
    }
    if (field->format_flags & MINICMN_ERROR_FIELD_SIGNED) {
        return sdscatfmt(out, "%I", narrow ? (int64_t)(int32_t)value : value);
    }
    return sdscatfmt(out, "%U", narrow ? (uint64_t)(uint32_t)value : (uint64_t)value);
}

/* Produces "source:line: message [name=1, other='text']"; without fields the brackets are left
   out. */
static sds format_detailed(sds out, const minicmn_Error* error) {
    out = sdscatfmt(out, "%S:%u: ", error->source_file, error->line);
    out = format_one(out, error);
    for (const minicmn_ErrorField* field = error->fields; field; field = field->next) {
        out = sdscatfmt(out, field == error->fields ? " [%S=" : ", %S=", field->name);
        if (field->type == MINICMN_ERROR_FIELD_STRING) {
            out = sdscatfmt(out, "'%S'", field->value.string_value);
        } else {
            out = format_integer_field(out, field);
        }
        if (!field->next) {
            out = sdscatlen(out, "]", 1);
        }
    }
    return out;
}

/* Any mode other than detailed joins the messages with "; " on one line. A NULL error gives an
   empty string, and the caller frees the result with sdsfree. */
sds minicmn_FormatErrorMessage(const minicmn_Error* error, int mode) {
    sds out = sdsempty();
    for (const minicmn_Error* e = error; e; e = e->next) {
        if (mode == MINICMN_ERROR_FORMAT_DETAILED) {
            if (e != error) {
                out = sdscatlen(out, "\n", 1);
            }
            out = format_detailed(out, e);
        } else {
            if (e != error) {
                out = sdscatlen(out, "; ", 2);
            }
            out = format_one(out, e);
        }
    }
    return out;
}
