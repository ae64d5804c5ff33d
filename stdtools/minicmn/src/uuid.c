/*
 * Creates random UUIDs, prints them and checks their text form; the first three groups sit
 * little-endian in the byte array, while the last eight bytes print in array order.
 */
#include "minicmn/uuid.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "minicmn/randomize.h"

static uint32_t read_le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint16_t read_le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }

void minicmn_CreateUuid(uint8_t uuid[MINICMN_UUID_SIZE]) {
    minicmn_Randomize(uuid, MINICMN_UUID_SIZE);
    uuid[8] = (uint8_t)((uuid[8] & 0x3F) | 0x80);
    /* The version nibble tops a little-endian field, so it lands in byte 7, not byte 6: a random
       0xABCD becomes 0x4BCD, stored as CD 4B. */
    uint16_t version = (uint16_t)((read_le16(uuid + 6) & 0x0FFF) | 0x4000);
    uuid[6] = (uint8_t)(version & 0xFF);
    uuid[7] = (uint8_t)(version >> 8);
}

void minicmn_UuidToStringEx(char* text, size_t text_size, const uint8_t uuid[MINICMN_UUID_SIZE],
                            int upper_case) {
    const char* format = upper_case ? "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X"
                                    : "%08x-%04hx-%04hx-%02x%02x-%02x%02x%02x%02x%02x%02x";
    snprintf(text, text_size, format, read_le32(uuid), read_le16(uuid + 4), read_le16(uuid + 6), uuid[8],
             uuid[9], uuid[10], uuid[11], uuid[12], uuid[13], uuid[14], uuid[15]);
}

int minicmn_IsValidStringUuid(const char* text) {
    /* Checked character by character: a scanf format would also take signs,
     * blanks and "0x" prefixes inside the groups. */
    if (!text) return 0;
    /* A shorter text fails at its terminator, which is neither a dash nor a hex digit, so the loop
       doesn't read past it. */
    for (size_t i = 0; i < MINICMN_UUID_TEXT_LENGTH; ++i) {
        unsigned char c = (unsigned char)text[i];
        int dash_position = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash_position ? c != '-' : !isxdigit(c)) return 0;
    }
    return text[MINICMN_UUID_TEXT_LENGTH] == '\0';
}
