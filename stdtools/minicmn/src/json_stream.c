/*
 * Cuts a byte stream arriving in pieces of any size into top-level JSON objects and hands each one
 * to a callback. A write alternates between skipping to an opening brace and scanning to the brace
 * that closes it. State, depth and the escape flag live in the stream, so an object may span many
 * writes. Only braces and strings are tracked; the content is not validated.
 */
#include "minicmn/json_stream.h"

#include <stdlib.h>

enum { OUTSIDE_OBJECT = 0, IN_OBJECT = 1, IN_STRING = 2 };

/* What an oversized object keeps for the message about it. */
enum { OVERSIZED_EXCERPT = 64 };

intptr_t minicmn_FreeJsonStream(void* object) {
    minicmn_JsonStream* stream = (minicmn_JsonStream*)object;
    int64_t left = minicmn_DataModelDecRef(&stream->header);
    if (left == 0) {
        sdsfree(stream->text);
        stream->text = NULL;
    }
    return (intptr_t)left;
}

int minicmn_CreateJsonStream(minicmn_JsonStreamCallback callback, void* user, minicmn_JsonStream** out) {
    if (!callback || !out) return -1;
    minicmn_JsonStream* stream = (minicmn_JsonStream*)calloc(1, sizeof(*stream));
    if (!stream) return -1;
    minicmn_DataModelInit(&stream->header, minicmn_FreeJsonStream, stream);
    stream->callback = callback;
    stream->user = user;
    stream->state = OUTSIDE_OBJECT;
    stream->text = sdsempty();
    *out = stream;
    return 0;
}

void minicmn_SetJsonStreamObjectLimit(minicmn_JsonStream* stream, size_t max_object,
                                      minicmn_JsonStreamCallback on_oversized) {
    stream->max_object = max_object;
    stream->on_oversized = on_oversized;
}

static int is_oversized(const minicmn_JsonStream* stream) {
    /* The limit is inclusive and 0 turns it off: with 10, an object of 10 bytes is delivered and
       one of 11 is oversized. */
    return stream->max_object != 0 && stream->object_length > stream->max_object;
}

/* Appends a run of the current object, or only counts it once the object is
 * too large to keep. */
static void collect(minicmn_JsonStream* stream, const char* bytes, size_t run) {
    /* Counted before the check, so the length stays true even when the text is cut. */
    stream->object_length += run;
    if (!is_oversized(stream)) {
        stream->text = sdscatlen(stream->text, bytes, run);
        return;
    }
    size_t kept = sdslen(stream->text);
    /* With 40 bytes kept and a run of 100, only 24 more are added. */
    if (kept < OVERSIZED_EXCERPT) {
        size_t more = OVERSIZED_EXCERPT - kept;
        stream->text = sdscatlen(stream->text, bytes, run < more ? run : more);
    } else if (kept > OVERSIZED_EXCERPT) {
        /* The end index of sdsrange is inclusive, so this keeps 64 bytes. */
        sdsrange(stream->text, 0, OVERSIZED_EXCERPT - 1);
    }
}

/* Scans bytes of the current object, updating the state, up to and including
 * the brace that closes it; returns how many it took, so that the caller can
 * append the run at once. */
static size_t scan_object(minicmn_JsonStream* stream, const char* bytes, size_t length, int* completed) {
    size_t i = 0;
    *completed = 0;
    while (i < length) {
        char c = bytes[i++];
        if (stream->state == IN_STRING) {
            /* The byte after a backslash is skipped, so an escaped quote does not end the string,
               even when a write ends between the two. */
            if (stream->escape) {
                stream->escape = 0;
            } else if (c == '"') {
                stream->state = IN_OBJECT;
            } else if (c == '\\') {
                stream->escape = 1;
            }
        } else if (c == '"') {
            stream->state = IN_STRING;
        } else if (c == '{') {
            ++stream->depth;
        } else if (c == '}' && --stream->depth == 0) {
            *completed = 1;
            break;
        }
    }
    return i;
}

void minicmn_WriteInJsonStream(minicmn_JsonStream* stream, const void* data, size_t length) {
    const char* bytes = (const char*)data;
    size_t i = 0;
    while (i < length) {
        if (stream->state == OUTSIDE_OBJECT) {
            if (bytes[i++] != '{') continue;
            sdsclear(stream->text);
            stream->object_length = 0;
            /* The scan starts behind this brace, so it is collected and counted in the depth here. */
            collect(stream, "{", 1);
            stream->depth = 1;
            stream->escape = 0;
            stream->state = IN_OBJECT;
            continue;
        }
        int completed;
        size_t run = scan_object(stream, bytes + i, length - i, &completed);
        collect(stream, bytes + i, run);
        i += run;
        if (completed) {
            stream->state = OUTSIDE_OBJECT;
            if (!is_oversized(stream)) {
                /* The text is cleared right after the callback, which must copy what it wants to
                   keep. */
                stream->callback(stream->text, sdslen(stream->text), stream->user);
            } else if (stream->on_oversized) {
                /* The length is that of the whole object, while the text holds at most the
                   excerpt. */
                stream->on_oversized(stream->text, stream->object_length, stream->user);
            }
            sdsclear(stream->text);
        }
    }
}
