/*
 * Compares the output of EscapeControlCharacters with exact expected text, for input that must
 * pass unchanged as well as for control bytes and broken UTF-8.
 */
#include "common/escaped_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeControlCharactersTest, LeavesNoByteThatBreaksALineOrDrivesATerminal) {
    // The length 4 in the NUL row keeps the zero byte inside the string. The C1 literal is split
    // because "\x9B2" would be read as one escape. The surrogate row expects three escapes, as
    // malformed input is stepped through byte by byte.
    const struct {
        const char* name;
        std::string text;
        std::string escaped;
    } cases[] = {
        {"plain and UTF-8 text", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a forged line", "a\n2027-01-04 10:00:00 INFO [quarantine] b", "a\\n2027-01-04 10:00:00 INFO [quarantine] b"},
        {"carriage return, tab, escape, bell", "\r\t\x1b]0;x\x07", "\\x0D\\t\\x1B]0;x\\x07"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
        {"backslash, so that an escape is never ambiguous", "\\n", "\\\\n"},
        {"C1 control (CSI) as UTF-8", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
        {"malformed bytes, one by one", "\xC3(x\xFF", "\\xC3(x\\xFF"},
        {"an encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"a replacement character that was written as one", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"a sequence cut short at the end", "ok\xE2\x82", "ok\\xE2\\x82"},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Common::EscapeControlCharacters(c.text), c.escaped);
    }
}

}  // namespace
