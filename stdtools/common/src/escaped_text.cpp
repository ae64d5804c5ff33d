/*
 * Turns text into a form that stays on one line and sends no control codes to a terminal, while
 * valid UTF-8 stays readable. ASCII is handled byte by byte; from 0x80 up NextRune measures the
 * sequence, which is then copied or written out as hexadecimal escapes.
 */
#include "common/escaped_text.h"

#include <cstdint>
#include <cstdio>

#include "common/str_conv.h"

namespace Common {
namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";

void AppendEscapedBytes(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        // Four characters and the terminating zero. The cast below keeps a negative char from
        // printing as FFFFFFC3 instead of C3.
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
        out += escaped;
    }
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            AppendEscapedBytes(out, text.substr(at, 1));
        } else if (byte < 0x80) {
            out += c;
        } else {
            size_t length = 1;
            uint32_t codePoint = 0;
            NextRune(text.data() + at, text.size() - at, length, codePoint);
            // NextRune answers U+FFFD both for bad bytes and for a genuine EF BF BD, so the bytes
            // themselves decide.
            const bool malformed = codePoint == 0xFFFD && text.compare(at, 3, kReplacementCharacter) != 0;
            if (malformed) {
                // One byte at a time: what follows a bad lead byte may start a good sequence.
                length = 1;
            }
            // U+0080 to U+009F are the C1 control characters.
            if (malformed || (codePoint >= 0x80 && codePoint <= 0x9f)) {
                AppendEscapedBytes(out, text.substr(at, length));
            } else {
                out.append(text, at, length);
            }
            at += length;
            continue;
        }
        ++at;
    }
    return out;
}

}  // namespace Common
