/*
 * Decodes and encodes UTF-8 one code point at a time, changes letter case on top of that, and
 * converts bytes to and from hexadecimal. ConvertCase repeats NextRune, a case mapping and
 * ConcatRune until the input is used up. Malformed UTF-8 does not fail but turns into U+FFFD,
 * whereas malformed hexadecimal throws.
 */
#include "common/str_conv.h"

#include <cstring>

#include "common/error.h"
#include "minicmn/unicode_case.h"

namespace Common {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

template <typename Map>
std::string ConvertCase(const char* text, size_t length, Map map) {
    std::string result;
    // Only a first guess: the result can outgrow it, as one malformed byte becomes the three bytes
    // of U+FFFD.
    result.reserve(length);
    size_t rune_length;
    uint32_t code_point;
    while (NextRune(text, length, rune_length, code_point)) {
        ConcatRune(result, map(code_point));
        text += rune_length;
        length -= rune_length;
    }
    return result;
}

// Appends to out without clearing it, the high half of each byte first: 0xAF adds 'A' and then 'F'
// with the uppercase digits.
void AppendHex(std::string& out, const void* bytes, size_t length, const char* digits) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    out.reserve(out.size() + 2 * length);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0F]);
    }
}

}  // namespace

// Decodes the first code point of text and reports how many bytes it took; false means nothing was
// left. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC with length 3.
bool NextRune(const char* text, size_t left, size_t& length, uint32_t& code_point) {
    if (left == 0) {
        length = 0;
        return false;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    // These defaults are the answer for a malformed sequence: a single byte is consumed, so a
    // caller's loop still advances and tries again at the next byte.
    length = 1;
    code_point = kReplacement;
    if (s[0] < 0x80) {
        code_point = s[0];
    } else if (s[0] >= 0xC0 && s[0] <= 0xDF) {
        if (left >= 2 && IsContinuation(s[1])) {
            uint32_t value = (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
            // Rejects overlong forms: C0 80 would decode to 0, which fits in one byte, so each of
            // its two bytes becomes a replacement.
            if (value >= 0x80) {
                code_point = value;
                length = 2;
            }
        }
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        if (left >= 3 && IsContinuation(s[1]) && IsContinuation(s[2])) {
            uint32_t value = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
            if (value >= 0x800) {
                // A surrogate is replaced as a whole: ED A0 80 decodes to 0xD800 and yields one
                // U+FFFD for three bytes.
                code_point = value >= 0xD800 && value <= 0xDFFF ? kReplacement : value;
                length = 3;
            }
        }
    } else if (s[0] >= 0xF0 && s[0] <= 0xF7) {
        if (left >= 4 && IsContinuation(s[1]) && IsContinuation(s[2]) && IsContinuation(s[3])) {
            uint32_t value =
                (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
            if (value >= 0x10000 && value <= 0x10FFFF) {
                code_point = value;
                length = 4;
            }
        }
    }
    return true;
}

void ConcatRune(std::string& out, uint32_t code_point) {
    // Keeps the output valid UTF-8 whatever value the caller or a case mapping supplies.
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = kReplacement;
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code_point >> 6));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code_point >> 12));
        out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code_point >> 18));
        out.push_back(static_cast<char>(0x80 | (code_point >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

std::string ToLowerStringN(const char* text, size_t length) {
    return ConvertCase(text, length, minicmn_UnicodeToLower);
}

std::string ToUpperStringN(const char* text, size_t length) {
    return ConvertCase(text, length, minicmn_UnicodeToUpper);
}

std::string ToUpperStringC(const char* text) {
    // Null counts as empty text. Otherwise the text ends at its first zero byte, which
    // ToUpperStringN would convert like any other character.
    return text ? ToUpperStringN(text, std::strlen(text)) : std::string();
}

void ToHexStringUpper(std::string& out, const void* bytes, size_t length) {
    AppendHex(out, bytes, length, "0123456789ABCDEF");
}

void ToHexStringLower(std::string& out, const void* bytes, size_t length) {
    AppendHex(out, bytes, length, "0123456789abcdef");
}

int HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

// Reads two digits of either case per byte, so "1f" gives 1 * 16 + 15 = 31. Empty text gives an
// empty buffer.
SizedBuffer Unhexlify(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        throw COMMON_LOGIC_ERROR("Bad hexadecimal text: odd number of digits");
    }
    SizedBuffer bytes(hex.size() / 2);
    for (size_t index = 0; index < bytes.size(); ++index) {
        const int high = HexDigitValue(hex[2 * index]);
        const int low = HexDigitValue(hex[2 * index + 1]);
        // The -1 for a bad digit has to be caught before the halves are combined, or it would be
        // folded into a byte value.
        if (high < 0 || low < 0) {
            throw COMMON_LOGIC_ERROR("Bad hexadecimal text: '" + hex + "'");
        }
        bytes.get()[index] = static_cast<uint8_t>(high * 16 + low);
    }
    return bytes;
}

}  // namespace Common
