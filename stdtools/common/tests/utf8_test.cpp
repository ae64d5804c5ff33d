/*
 * Checks UTF-8 decoding and encoding, case conversion and hex output against tables of exact
 * bytes. Decode and Encode wrap the rune functions, so that a whole string or a single code point
 * can be compared at once. Malformed input is expected to turn into U+FFFD rather than stop the
 * work, and the case conversions follow the same rule. An exhaustive loop then covers code points
 * that the tables leave out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/str_conv.h"

namespace {

struct Rune {
    uint32_t code_point;
    size_t length;
    bool operator==(const Rune& other) const {
        return code_point == other.code_point && length == other.length;
    }
};

// Lets gtest print a mismatch readably, for example U+20ac/3 for a three-byte rune. The code point
// is in hex, and the stream is put back to decimal for the length.
std::ostream& operator<<(std::ostream& out, const Rune& rune) {
    return out << "U+" << std::hex << rune.code_point << "/" << std::dec << rune.length;
}

// Steps through the bytes by the length NextRune reports until it returns false. A successful call
// has to report at least one byte, or the loop would not advance. At the end the length has to be
// 0, which for empty input means NextRune writes it even when it returns false.
std::vector<Rune> Decode(const std::string& bytes) {
    std::vector<Rune> runes;
    const char* text = bytes.data();
    size_t left = bytes.size();
    Rune rune;
    while (Common::NextRune(text, left, rune.length, rune.code_point)) {
        runes.push_back(rune);
        text += rune.length;
        left -= rune.length;
    }
    EXPECT_EQ(rune.length, 0u);
    return runes;
}

std::string Encode(uint32_t code_point) {
    std::string out;
    Common::ConcatRune(out, code_point);
    return out;
}

TEST(NextRune, DecodesAndReplacesMalformedInput) {
    struct Case {
        std::string bytes;
        // The length is the number of bytes consumed, not the size of U+FFFD when encoded. E2 82
        // AC gives 0x2000 + 0x80 + 0x2C = U+20AC with length 3. In C3 28 only the bad lead byte is
        // replaced, so the 0x28 after it survives. An encoded surrogate is replaced as one unit of
        // three bytes, whereas F4 90 80 80, which would be 0x110000, is replaced byte by byte.
        std::vector<Rune> runes;
    } cases[] = {
        {"", {}},
        {"A", {{0x41, 1}}},
        {"\xC3\xA9", {{0xE9, 2}}},
        {"\xE2\x82\xAC", {{0x20AC, 3}}},
        {"\xF0\x9F\x98\x80", {{0x1F600, 4}}},
        {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}},
        {"\xC3\x28", {{0xFFFD, 1}, {0x28, 1}}},
        {"\xED\xA0\x80", {{0xFFFD, 3}}},  // an encoded surrogate
        {"\xF4\x90\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {"\xC0\x80", {{0xFFFD, 1}, {0xFFFD, 1}}},                   // overlong
        {"\xE0\x80\xAF", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},  // overlong
        {"\xF0\x8F\xBF\xBF", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {"\xE2\x82", {{0xFFFD, 1}, {0xFFFD, 1}}},  // cut short
        {"\x80", {{0xFFFD, 1}}},
        {"\xF8\x88\x80\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}},
        {std::string("a\0b", 3), {{0x61, 1}, {0, 1}, {0x62, 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), c.runes) << testing::PrintToString(c.bytes);
}

TEST(NextRune, LengthLimitIsRespected) {
    // A valid sequence that runs past the bytes given is not taken.
    size_t length;
    uint32_t code_point;
    // The third byte is there in memory, but the limit of 2 has to hide it. An assertion guards
    // the call because the checks below read its outputs.
    ASSERT_TRUE(Common::NextRune("\xE2\x82\xAC", 2, length, code_point));
    EXPECT_EQ(code_point, 0xFFFDu);
    // Only the lead byte is consumed, so a caller resumes at 0x82.
    EXPECT_EQ(length, 1u);
}

TEST(ConcatRune, EncodesAndReplacesInvalidCodePoints) {
    struct Case {
        // The values sit on both sides of each change in encoded length: 0x7FF still fits two
        // bytes, DF BF, and 0x800 needs three. Surrogates and values above 0x10FFFF come out as EF
        // BF BD, which is U+FFFD.
        uint32_t code_point;
        std::string bytes;
    } cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.code_point), c.bytes) << std::hex << c.code_point;
    // Built by count because a "\0" literal would convert to an empty string.
    EXPECT_EQ(Encode(0), std::string(1, '\0'));
}

std::string Lower(const std::string& s) { return Common::ToLowerStringN(s.data(), s.size()); }
std::string Upper(const std::string& s) { return Common::ToUpperStringN(s.data(), s.size()); }

// Folding goes further than lower-casing: U+00B5 is already lower case, yet it becomes U+03BC. The
// size can change too: U+017F shrinks from two bytes to one, while each malformed byte grows to
// the three of U+FFFD.
TEST(CaseConversion, LowerCaseFoldsCase) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ABCXYZ abcxyz 0123 _-/", "abcxyz abcxyz 0123 _-/"},
        {"\xC3\x80", "\xC3\xA0"},                  // U+00C0 -> U+00E0
        {"\xC7\x85", "\xC7\x86"},                  // U+01C5 -> U+01C6
        {"\xC2\xB5", "\xCE\xBC"},                  // U+00B5 -> U+03BC
        {"\xC5\xBF", "s"},                         // U+017F -> U+0073
        {"\xE1\xBA\x9E", "\xC3\x9F"},              // U+1E9E -> U+00DF
        {"\xE1\xBE\x88", "\xE1\xBE\x80"},          // U+1F88 -> U+1F80
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // U+10400 -> U+10428
        {"/Applications/\xC3\x84pp.app", "/applications/\xC3\xA4pp.app"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},  // no case
        {"a\xC3(b", "a\xEF\xBF\xBD(b"},
        {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Lower(c.in), c.out) << testing::PrintToString(c.in);
}

// Each code point maps to exactly one other, so U+00DF becomes U+1E9E and not "SS".
TEST(CaseConversion, UpperCase) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abcxyz ABCXYZ 0123 _-/", "ABCXYZ ABCXYZ 0123 _-/"},
        {"d41d8cd98f00b204e9800998ecf8427e", "D41D8CD98F00B204E9800998ECF8427E"},
        {"\xC3\xA0", "\xC3\x80"},          // U+00E0 -> U+00C0
        {"\xC3\x9F", "\xE1\xBA\x9E"},      // U+00DF -> U+1E9E
        {"\xCF\x83", "\xCE\xA3"},          // sigma -> capital sigma, not final sigma
        {"\xCE\xB9", "\xCE\x99"},          // iota -> capital iota, not the combining ypogegrammeni
        {"\xC7\x86", "\xC7\x84"},          // U+01C6 -> U+01C4, not the title-case U+01C5
        {"\xD0\xB4", "\xD0\x94"},          // Cyrillic de -> capital de
        {"\xE1\x8E\xA0", "\xE1\x8E\xA0"},  // Cherokee capital A stays capital
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        {"x\xC0\x80", "X\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Upper(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(Common::ToUpperStringC("action"), "ACTION");
    EXPECT_EQ(Common::ToUpperStringC(nullptr), "");
}

TEST(CaseConversion, AsciiStaysAscii) {
    for (int c = 0; c < 0x80; ++c) {
        std::string in(1, static_cast<char>(c));
        std::string lower = Lower(in), upper = Upper(in);
        // Asserted before indexing; the loop starts at NUL, which has to count as a character and
        // not end the text.
        ASSERT_EQ(lower.size(), 1u);
        ASSERT_EQ(upper.size(), 1u);
        EXPECT_EQ(lower[0], static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        EXPECT_EQ(upper[0], static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
    }
}

TEST(CaseConversion, UpperThenLowerRoundTripsFoldedText) {
    // Every folded code point that upper-cases to something folds back to itself.
    for (uint32_t c = 0x80; c < 0x20000; ++c) {
        // ConcatRune would write U+FFFD for a surrogate, so these would only repeat one case.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string one;
        Common::ConcatRune(one, c);
        std::string lower = Lower(one);
        // Keeps only code points that folding leaves alone. U+00B5 is skipped, while U+00DF stays
        // and has to return from U+1E9E.
        if (lower != one) continue;
        EXPECT_EQ(Lower(Upper(one)), one) << std::hex << c;
    }
}

TEST(HexString, AppendsTwoDigitsPerByte) {
    const unsigned char bytes[] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF};
    std::string upper = "x:";
    // Appends after the existing "x:" and keeps leading zeros, so 0x01 gives "01".
    Common::ToHexStringUpper(upper, bytes, sizeof(bytes));
    EXPECT_EQ(upper, "x:00017F80ABFF");
    std::string lower;
    Common::ToHexStringLower(lower, bytes, sizeof(bytes));
    EXPECT_EQ(lower, "00017f80abff");
    // A length of 0 leaves the earlier text untouched.
    Common::ToHexStringLower(lower, bytes, 0);
    EXPECT_EQ(lower, "00017f80abff");
}

}  // namespace
