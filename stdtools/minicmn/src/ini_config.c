/*
 * Parses INI text from a stream into a map of sections, each holding a map of options, and answers
 * lookups in it. The stream is read in chunks, cut into lines and passed line by line to the
 * parser, which remembers the current section and option between lines. A section comes into being
 * with its first option, so a header with nothing below it leaves no trace. Parse and read
 * failures reach the caller as one general error with the cause attached as its details.
 */
#include "minicmn/ini_config.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Size of one read only; a line may span several chunks. */
#define READ_CHUNK_SIZE 1024

/* Results of one line. */
#define LINE_OK 0
#define LINE_SYNTAX_ERROR 1
#define LINE_NO_MEMORY 2

/* Names compare byte by byte, so sections and options are case-sensitive. */
static int compare_names(const void* a, const void* b) { return strcmp((const char*)a, (const char*)b); }

static void* copy_text(const void* text) { return sdsnew((const char*)text); }

static void free_text(void* text) { sdsfree((sds)text); }

void minicmn_IniSectionFree(void* object) {
    minicmn_IniSection* section = (minicmn_IniSection*)object;
    if (!section) {
        return;
    }
    minicmn_rbdelete(section->options);
    sdsfree(section->name);
    free(section);
}

intptr_t minicmn_IniConfigFree(void* object) {
    minicmn_IniConfig* config = (minicmn_IniConfig*)object;
    int64_t remaining = minicmn_DataModelDecRef(&config->header);
    if (remaining != 0) {
        return (intptr_t)remaining;
    }
    /* Each section is released through minicmn_IniSectionFree, the map's value release; the config
       block itself is left to minicmn_DataFree. */
    minicmn_rbdelete(config->sections);
    return 0;
}

static minicmn_IniConfig* new_config(void) {
    minicmn_IniConfig* config = (minicmn_IniConfig*)calloc(1, sizeof(minicmn_IniConfig));
    if (!config) {
        return NULL;
    }
    /* The section record owns its name, so the map borrows the key. */
    config->sections = minicmn_rbnew(compare_names, minicmn_dup_nop, minicmn_dup_nop, minicmn_rel_nop,
                                     minicmn_IniSectionFree);
    if (!config->sections) {
        free(config);
        return NULL;
    }
    minicmn_DataModelInit(&config->header, minicmn_IniConfigFree, config);
    return config;
}

static minicmn_IniSection* find_section(const minicmn_IniConfig* config, const char* name) {
    return (minicmn_IniSection*)minicmn_rbfind(config->sections, name);
}

static minicmn_IniSection* find_or_add_section(minicmn_IniConfig* config, const char* name) {
    minicmn_IniSection* section = find_section(config, name);
    if (section) {
        return section;
    }
    section = (minicmn_IniSection*)calloc(1, sizeof(minicmn_IniSection));
    if (!section) {
        return NULL;
    }
    section->name = sdsnew(name);
    section->options = minicmn_rbnew(compare_names, copy_text, copy_text, free_text, free_text);
    /* The map owns the section only once the insert succeeds, so a failure frees it here. The name
       doubles as the map's key and must not change afterwards. */
    if (!section->options || minicmn_rbinsert(config->sections, section->name, section) != 0) {
        minicmn_IniSectionFree(section);
        return NULL;
    }
    return section;
}

typedef struct {
    minicmn_IniConfig* config;
    /* Empty until the first header, so options above it go into the section named "". */
    sds section;         /* current section name */
    sds option;          /* current option name, empty when there is none */
    unsigned line_count; /* lines seen so far */
} Parser;

static int is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/* Index of the first ';' in [from, to) that follows a blank, or to. */
static size_t find_inline_comment(const char* line, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
        /* The blank is required so that values may contain semicolons: "x;y ;z" is cut before ";z"
           and keeps "x;y" once trimmed. */
        if (line[i] == ';' && i > 0 && is_blank(line[i - 1])) {
            return i;
        }
    }
    return to;
}

static size_t find_char(const char* line, size_t from, size_t to, char wanted) {
    for (size_t i = from; i < to; ++i) {
        if (line[i] == wanted) {
            return i;
        }
    }
    return to;
}

/* Takes ownership of name and value and frees both on success and failure; the map stores its own
   copies. */
static int store_option(Parser* parser, sds name, sds value) {
    minicmn_IniSection* section = find_or_add_section(parser->config, parser->section);
    int result = section && minicmn_rbinsert(section->options, name, value) == 0 ? LINE_OK : LINE_NO_MEMORY;
    if (result == LINE_OK) {
        /* Remembered so that an indented line that follows can extend this option. */
        parser->option = sdscpylen(parser->option, name, sdslen(name));
    }
    sdsfree(name);
    sdsfree(value);
    return result;
}

static int continue_option(Parser* parser, const char* text, size_t length) {
    /* The current option was stored in the current section: a header clears it. */
    minicmn_IniSection* section = find_section(parser->config, parser->section);
    const char* previous = (const char*)minicmn_rbfind(section->options, parser->option);
    sds value = sdsnew(previous);
    /* An empty value gets no separator: "a = x" followed by an indented "y" gives "x y", but "a ="
       followed by "y" gives "y". */
    if (sdslen(value) > 0) {
        value = sdscatlen(value, " ", 1);
    }
    value = sdscatlen(value, text, length);
    /* store_option frees the name it is given, so it gets a duplicate; parser->option has to
       survive for further continuation lines. */
    return store_option(parser, sdsdup(parser->option), value);
}

static int read_header(Parser* parser, const char* line, size_t start, size_t end) {
    size_t close = find_char(line, start + 1, end, ']');
    /* Rejects a lone "[", a header without "]" and a comment that starts before the bracket
       closes, as in "[a ;b]". Text after the first "]" is ignored. */
    if (start + 1 == end || close == end || find_inline_comment(line, start + 1, close) != close) {
        return LINE_SYNTAX_ERROR;
    }
    parser->section = sdscpylen(parser->section, line + start + 1, close - start - 1);
    /* Without this, an indented line after the header would be taken as a continuation and looked
       up in the wrong section. */
    sdsclear(parser->option);
    return LINE_OK;
}

static int read_option(Parser* parser, const char* line, size_t start, size_t end) {
    /* The first "=" splits the line, so "a = b = c" gives the name "a" and the value "b = c". */
    size_t equals = find_char(line, start, end, '=');
    if (equals == end || find_inline_comment(line, start, equals) != equals) {
        return LINE_SYNTAX_ERROR;
    }
    size_t name_end = equals;
    while (name_end > start && is_blank(line[name_end - 1])) {
        --name_end;
    }
    size_t value_start = equals + 1;
    size_t value_end = find_inline_comment(line, value_start, end);
    while (value_start < value_end && is_blank(line[value_start])) {
        ++value_start;
    }
    /* Stopping at value_start makes a blank value an empty string instead of a negative length. */
    while (value_end > value_start && is_blank(line[value_end - 1])) {
        --value_end;
    }
    return store_option(parser, sdsnewlen(line + start, name_end - start),
                        sdsnewlen(line + value_start, value_end - value_start));
}

static int read_line(Parser* parser, const char* line, size_t length) {
    size_t start = 0;
    /* Every line is counted, blank ones and comments too, so that error messages give the right
       number. A UTF-8 byte order mark is skipped on the first line only. */
    if (++parser->line_count == 1 && length >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0) {
        start = 3;
    }
    /* Must be noted before the blanks are trimmed, as it tells a continuation from a new option. */
    int indented = start < length && is_blank(line[start]);
    while (length > start && is_blank(line[length - 1])) {
        --length;
    }
    while (start < length && is_blank(line[start])) {
        ++start;
    }
    /* Blank and comment lines keep the current option, so a continuation may still follow them. */
    if (start == length || line[start] == ';' || line[start] == '#') {
        return LINE_OK;
    }
    /* Tested before the header and option forms: below an option, an indented "[x]" or "b = 2" is
       added to its value. With no current option, the indentation has no meaning. */
    if (indented && sdslen(parser->option) > 0) {
        return continue_option(parser, line + start, length - start);
    }
    if (line[start] == '[') {
        return read_header(parser, line, start, length);
    }
    return read_option(parser, line, start, length);
}

/* Consumes the caller's reference to cause and returns -1. */
static int parse_failed(minicmn_Error* cause, minicmn_Error** error) {
    minicmn_Error* failure = MINICMN_LOGIC_ERROR("can't parse config");
    minicmn_ErrorAddDetails(failure, cause);
    minicmn_DataFree(cause);
    return minicmn_SetError(error, failure);
}

static int line_failed(const Parser* parser, int result, minicmn_Error** error) {
    if (result == LINE_NO_MEMORY) {
        return parse_failed(MINICMN_POSIX_ERROR(ENOMEM), error);
    }
    sds message = sdscatfmt(sdsempty(), "systax error at line: %u", parser->line_count);
    minicmn_Error* cause = MINICMN_LOGIC_ERROR(message);
    sdsfree(message);
    return parse_failed(cause, error);
}

/* Reads every line that ends with a line feed out of pending; the rest stays. */
static int read_complete_lines(Parser* parser, sds pending, size_t* scanned) {
    size_t start = 0;
    size_t length = sdslen(pending);
    /* Bytes before *scanned are known to hold no line feed, so a long line arriving in many chunks
       is not searched again from its start. With "a=1\nb=" pending, the first line is read, "b="
       stays and the next search starts at 2. */
    for (size_t i = *scanned; i < length; ++i) {
        if (pending[i] != '\n') {
            continue;
        }
        int result = read_line(parser, pending + start, i + 1 - start);
        if (result != LINE_OK) {
            return result;
        }
        start = i + 1;
    }
    if (start > 0) {
        /* sdsrange shortens the string in place, so the caller's pointer stays valid although
           pending is passed by value. */
        sdsrange(pending, (ssize_t)start, -1);
    }
    *scanned = sdslen(pending);
    return LINE_OK;
}

static int read_stream(Parser* parser, minicmn_Stream* stream, minicmn_Error** error) {
    char chunk[READ_CHUNK_SIZE];
    sds pending = sdsempty();
    size_t scanned = 0;
    int result = LINE_OK;
    int code = MINICMN_STREAM_OK;
    while (code == MINICMN_STREAM_OK && result == LINE_OK) {
        size_t count = 0;
        minicmn_Error* read_error = NULL;
        code = minicmn_StreamReadEx(stream, chunk, sizeof chunk, &count, &read_error);
        if (code != MINICMN_STREAM_OK && code != MINICMN_STREAM_EOF) {
            sdsfree(pending);
            return parse_failed(read_error, error);
        }
        /* The end of the stream also arrives as an error object, which is not a failure here. */
        minicmn_DataFree(read_error);
        /* Done before the loop tests the code, because the read that meets the end may still
           deliver bytes. */
        pending = sdscatlen(pending, chunk, count);
        result = read_complete_lines(parser, pending, &scanned);
    }
    /* The last line may lack a line feed and is then still pending. */
    if (result == LINE_OK && sdslen(pending) > 0) {
        result = read_line(parser, pending, sdslen(pending));
    }
    sdsfree(pending);
    return result == LINE_OK ? 0 : line_failed(parser, result, error);
}

int minicmn_ReadIniConfig(minicmn_Stream* stream, minicmn_IniConfig** config, minicmn_Error** error) {
    Parser parser = {new_config(), sdsempty(), sdsempty(), 0};
    if (!parser.config) {
        sdsfree(parser.section);
        sdsfree(parser.option);
        return parse_failed(MINICMN_POSIX_ERROR(ENOMEM), error);
    }
    int result = read_stream(&parser, stream, error);
    sdsfree(parser.section);
    sdsfree(parser.option);
    if (result != 0) {
        /* Drops the partly filled config; *config is written only on success. */
        minicmn_DataFree(parser.config);
        return -1;
    }
    *config = parser.config;
    return 0;
}

int minicmn_HaveIniConfigSection(const minicmn_IniConfig* config, const char* section) {
    return find_section(config, section) != NULL;
}

/* The text returned belongs to the config and must not be freed. NULL means that the section or
   option is missing, while an option without a value gives an empty string. */
const char* minicmn_GetIniConfigOption(const minicmn_IniConfig* config, const char* section,
                                       const char* name) {
    const minicmn_IniSection* found = find_section(config, section);
    return found ? (const char*)minicmn_rbfind(found->options, name) : NULL;
}
