#pragma once

/* Random (version 4) UUIDs and their 8-4-4-4-12 hexadecimal text. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MINICMN_UUID_SIZE 16
#define MINICMN_UUID_TEXT_LENGTH 36
/* Text buffer size: the text and its NUL. */
#define MINICMN_UUID_TEXT_SIZE 37

/* A random version 4, RFC 4122 variant UUID. */
void minicmn_CreateUuid(uint8_t uuid[MINICMN_UUID_SIZE]);

/* Writes the text form (at most text_size - 1 characters and a NUL; 37 bytes
 * hold all of it). The first three groups read bytes 0-3, 4-5 and 6-7 as
 * little-endian numbers, the last two groups bytes 8-15 in order. */
void minicmn_UuidToStringEx(char* text, size_t text_size, const uint8_t uuid[MINICMN_UUID_SIZE],
                            int upper_case);

/* Non-zero when text is exactly 36 characters: groups of 8, 4, 4, 4 and 12
 * hexadecimal digits (either case) joined by '-'. */
int minicmn_IsValidStringUuid(const char* text);

#ifdef __cplusplus
}
#endif
