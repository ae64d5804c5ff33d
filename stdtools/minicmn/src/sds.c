/*
 * Length-counted, growable byte strings. An sds points at its text, and the header just before it
 * holds the used and available byte counts, so the text can go to C functions while its length
 * needs no scan. Plain appends go through sdscatlen, which gets space from sdsMakeRoomFor;
 * set_length then records the new length and writes the terminator. Growing may move the block, so
 * callers must continue with the returned pointer and drop the old one. Failed allocations and
 * oversized requests abort the process instead of returning an error.
 */
#include "minicmn/sds.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The header sits right before the text; `capacity` counts the bytes available for
 * text, not the header nor the terminating NUL. */
typedef struct {
    size_t length;
    size_t capacity;
} SdsHeader;

/* Steps back from the text to its header, so s must be the start of an sds, not a plain C string
   or a pointer into the middle of one. */
static SdsHeader* header_of(const char* s) { return (SdsHeader*)(void*)(s - sizeof(SdsHeader)); }

static void* checked_realloc(void* block, size_t capacity) {
    /* Compared by subtraction, because adding the header and terminator first could wrap to a
       small size. */
    if (capacity > SIZE_MAX - sizeof(SdsHeader) - 1) {
        abort();
    }
    void* result = realloc(block, sizeof(SdsHeader) + capacity + 1);
    if (!result) {
        abort();
    }
    return result;
}

/* The stored length is left alone here; realloc carries it over with the text. */
static sds with_capacity(SdsHeader* header, size_t capacity) {
    header = (SdsHeader*)checked_realloc(header, capacity);
    header->capacity = capacity;
    return (char*)(header + 1);
}

/* Needs length <= capacity; at the limit the terminator lands on the extra byte that
   checked_realloc adds. */
static void set_length(sds s, size_t length) {
    header_of(s)->length = length;
    s[length] = '\0';
}

/* A null init with a nonzero len gives len zero bytes. The length field is unset until set_length
   runs. */
sds sdsnewlen(const void* init, size_t len) {
    SdsHeader* header = (SdsHeader*)checked_realloc(NULL, len);
    header->capacity = len;
    sds s = (char*)(header + 1);
    if (len) {
        if (init) {
            memcpy(s, init, len);
        } else {
            memset(s, 0, len);
        }
    }
    set_length(s, len);
    return s;
}

sds sdsnew(const char* init) { return sdsnewlen(init, init ? strlen(init) : 0); }

sds sdsempty(void) { return sdsnewlen(NULL, 0); }

sds sdsdup(const char* s) { return sdsnewlen(s, sdslen(s)); }

void sdsfree(sds s) {
    if (s) {
        free(header_of(s));
    }
}

size_t sdslen(const char* s) { return s ? header_of(s)->length : 0; }

size_t sdsavail(const char* s) { return header_of(s)->capacity - header_of(s)->length; }

size_t sdsalloc(const char* s) { return header_of(s)->capacity; }

void sdsclear(sds s) { set_length(s, 0); }

/* Ensures addlen spare bytes without changing the length. With length 10, capacity 10 and addlen
   5, 15 bytes are needed and the capacity becomes 30; from 1 MiB upwards the spare room is a fixed
   1 MiB. */
sds sdsMakeRoomFor(sds s, size_t addlen) {
    SdsHeader* header = header_of(s);
    if (header->capacity - header->length >= addlen) {
        return s;
    }
    /* Keeps the needed size at no more than half of SIZE_MAX, so the doubling below cannot wrap. */
    if (addlen > SIZE_MAX / 2 - header->length) {
        abort();
    }
    /* Grow geometrically so that repeated appends stay linear. */
    size_t needed = header->length + addlen;
    size_t capacity = needed < 1024 * 1024 ? needed * 2 : needed + 1024 * 1024;
    return with_capacity(header, capacity);
}

/* Records bytes the caller has written straight into the spare room, or cuts bytes off the end.
   With length 5 and capacity 8, +3 is accepted, +4 aborts and -5 empties the string. */
void sdsIncrLen(sds s, ssize_t incr) {
    SdsHeader* header = header_of(s);
    if (incr >= 0) {
        if ((size_t)incr > header->capacity - header->length) {
            abort();
        }
        set_length(s, header->length + (size_t)incr);
    } else {
        if ((size_t)(-incr) > header->length) {
            abort();
        }
        set_length(s, header->length - (size_t)(-incr));
    }
}

void sdsupdatelen(sds s) { set_length(s, strlen(s)); }

sds sdsRemoveFreeSpace(sds s) {
    SdsHeader* header = header_of(s);
    return with_capacity(header, header->length);
}

/* Only lengthens: a len at or below the current length returns s unchanged. */
sds sdsgrowzero(sds s, size_t len) {
    size_t length = sdslen(s);
    if (len <= length) {
        return s;
    }
    s = sdsMakeRoomFor(s, len - length);
    memset(s + length, 0, len - length);
    set_length(s, len);
    return s;
}

sds sdscatlen(sds s, const void* data, size_t len) {
    size_t length = sdslen(s);
    /* The data may be a part of s itself (sdscatsds(s, s)), which growing moves. */
    uintptr_t address = (uintptr_t)data;
    /* The upper bound includes the terminator's address. The position is kept as an offset because
       the old address means nothing after a move: for "abc" with data at s + 1 and len 2, offset 1
       gives "abcbc". */
    int inside = address >= (uintptr_t)s && address <= (uintptr_t)s + length;
    size_t offset = inside ? (size_t)(address - (uintptr_t)s) : 0;
    s = sdsMakeRoomFor(s, len);
    if (inside) {
        data = s + offset;
    }
    if (len) {
        memmove(s + length, data, len);
    }
    set_length(s, length + len);
    return s;
}

sds sdscat(sds s, const char* text) { return sdscatlen(s, text, strlen(text)); }

sds sdscatsds(sds s, const char* other) { return sdscatlen(s, other, sdslen(other)); }

/* Grows to exactly len, without the spare room of an append. A source lying inside s cannot be
   longer than the capacity, so it never meets the reallocation, and memmove copes with the
   overlap. */
sds sdscpylen(sds s, const void* data, size_t len) {
    if (len > sdsalloc(s)) {
        s = with_capacity(header_of(s), len);
    }
    if (len) {
        memmove(s, data, len);
    }
    set_length(s, len);
    return s;
}

sds sdscpy(sds s, const char* text) { return sdscpylen(s, text, strlen(text)); }

sds sdscatvprintf(sds s, const char* fmt, va_list ap) {
    size_t length = sdslen(s);
    va_list probe;
    va_copy(probe, ap);
    /* Tries the spare room first, plus one byte for the terminator. The result is the full length
       wanted even when the output was cut: with 2 bytes spare and 4 needed, the text is formatted
       again after growing. */
    int needed = vsnprintf(s + length, sdsavail(s) + 1, fmt, probe);
    va_end(probe);
    if (needed < 0) {
        /* The formatter rejected its arguments: keep the string as it was. */
        s[length] = '\0';
        return s;
    }
    if ((size_t)needed > sdsavail(s)) {
        s = sdsMakeRoomFor(s, (size_t)needed);
        /* The first pass used up its argument list, so the second needs a fresh copy of ap. */
        va_copy(probe, ap);
        vsnprintf(s + length, (size_t)needed + 1, fmt, probe);
        va_end(probe);
    }
    set_length(s, length + (size_t)needed);
    return s;
}

sds sdscatprintf(sds s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    s = sdscatvprintf(s, fmt, ap);
    va_end(ap);
    return s;
}

static sds cat_unsigned(sds s, uint64_t value) {
    /* The largest 64-bit value has 20 digits. They are filled in from the end: 305 lands in
       indexes 17 to 19 with count 3. The do loop makes 0 give one digit. */
    char digits[20];
    size_t count = 0;
    do {
        digits[sizeof(digits) - 1 - count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    return sdscatlen(s, digits + sizeof(digits) - count, count);
}

static sds cat_signed(sds s, int64_t value) {
    if (value < 0) {
        s = sdscatlen(s, "-", 1);
        /* Negate in unsigned arithmetic so that INT64_MIN works too. */
        return cat_unsigned(s, (uint64_t)0 - (uint64_t)value);
    }
    return cat_unsigned(s, (uint64_t)value);
}

sds sdscatfmt(sds s, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char* p = fmt;
    while (*p) {
        const char* literal = p;
        while (*p && *p != '%') {
            ++p;
        }
        s = sdscatlen(s, literal, (size_t)(p - literal));
        if (!*p) {
            break;
        }
        ++p; /* the '%' */
        switch (*p) {
            case 's': {
                const char* text = va_arg(ap, const char*);
                s = sdscat(s, text ? text : "(null)");
                break;
            }
            case 'S': {
                sds text = va_arg(ap, sds);
                s = sdscatsds(s, text);
                break;
            }
            case 'i':
                s = cat_signed(s, va_arg(ap, int));
                break;
            case 'I':
                s = cat_signed(s, va_arg(ap, int64_t));
                break;
            case 'u':
                s = cat_unsigned(s, va_arg(ap, unsigned int));
                break;
            case 'U':
                s = cat_unsigned(s, va_arg(ap, uint64_t));
                break;
            case '\0':
                /* A lone '%' at the end stays as it is. */
                s = sdscatlen(s, "%", 1);
                continue;
            default:
                /* "%%" gives one '%'; an unknown directive is copied unchanged. */
                if (*p != '%') {
                    s = sdscatlen(s, "%", 1);
                }
                s = sdscatlen(s, p, 1);
                break;
        }
        ++p;
    }
    va_end(ap);
    return s;
}

/* Keeps the bytes from start to end, both inclusive; negative indexes count from the end. For
   "hello", 1 and -2 become 1 and 3 and leave "ell". */
void sdsrange(sds s, ssize_t start, ssize_t end) {
    ssize_t length = (ssize_t)sdslen(s);
    if (length == 0) {
        return;
    }
    if (start < 0) {
        start = start + length < 0 ? 0 : start + length;
    }
    if (end < 0) {
        /* An end before the text becomes -1, below any valid start, so the result is empty. */
        end = end + length < 0 ? -1 : end + length;
    }
    if (end >= length) {
        end = length - 1;
    }
    if (start > end || start >= length) {
        set_length(s, 0);
        return;
    }
    size_t kept = (size_t)(end - start + 1);
    if (start) {
        memmove(s, s + start, kept);
    }
    set_length(s, kept);
}

sds sdstrim(sds s, const char* cset) {
    size_t length = sdslen(s);
    size_t begin = 0;
    /* strchr also matches the terminator of cset, so a NUL byte in the text has to be excluded
       explicitly. */
    while (begin < length && strchr(cset, s[begin]) && s[begin] != '\0') {
        ++begin;
    }
    size_t end = length;
    while (end > begin && strchr(cset, s[end - 1]) && s[end - 1] != '\0') {
        --end;
    }
    if (begin) {
        memmove(s, s + begin, end - begin);
    }
    set_length(s, end - begin);
    return s;
}

int sdscmp(const char* a, const char* b) {
    size_t la = sdslen(a);
    size_t lb = sdslen(b);
    size_t common = la < lb ? la : lb;
    int result = common ? memcmp(a, b, common) : 0;
    if (result != 0) {
        return result;
    }
    /* With an equal common part the shorter string sorts first: "ab" comes before "abc". */
    return la < lb ? -1 : (la > lb ? 1 : 0);
}
