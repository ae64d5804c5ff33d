#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/sized_buffer.h"

namespace Common {

// Case conversion of UTF-8 text by simple (one code point to one code point) mappings:
// lower-casing folds case as for case-insensitive comparison. Malformed bytes come out as
// U+FFFD, one per byte that starts no valid sequence.
std::string ToLowerStringN(const char* text, size_t length);
std::string ToUpperStringN(const char* text, size_t length);
// A null text gives an empty string.
std::string ToUpperStringC(const char* text);

// Append two hexadecimal digits per byte, high half first.
void ToHexStringUpper(std::string& out, const void* bytes, size_t length);
void ToHexStringLower(std::string& out, const void* bytes, size_t length);
// The value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char digit);
// The bytes of hexadecimal text, digits of either case. Throws Common::Error for an odd number
// of digits or a character that is none.
SizedBuffer Unhexlify(const std::string& hex);

// UTF-8 decoding of the code point at the start of text (left bytes): false only when no
// bytes are left. A malformed sequence gives U+FFFD with length 1, an encoded surrogate
// U+FFFD with length 3.
bool NextRune(const char* text, size_t left, size_t& length, uint32_t& code_point);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF are
// written as U+FFFD.
void ConcatRune(std::string& out, uint32_t code_point);

}  // namespace Common
