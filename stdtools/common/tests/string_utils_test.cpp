/*
 * Checks formatting, replacing, stripping and splitting of strings. Formatting is tried around the
 * size of its first buffer and with an argument that can't be converted. The other three are
 * driven by tables: a small struct holds the input and the expected result, and one parameterized
 * test runs over its rows, so a new case needs just a new row.
 */
#include "common/string_utils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cwchar>
#include <list>
#include <string>
#include <vector>

#include "common/error.h"

namespace {

using Pieces = std::vector<std::string>;

TEST(FormatStringTest, FormatsAroundTheFirstBufferSize) {
    EXPECT_EQ(Common::FormatString("Attempt %d out of %d: '%s'", 1, 3, "/tmp/a"),
              "Attempt 1 out of 3: '/tmp/a'");
    EXPECT_EQ(Common::FormatString("%s", ""), "");
    // 127 bytes fit the first buffer with the NUL; 128 and more need the retry.
    for (size_t length : {127u, 128u, 129u, 5000u}) {
        const std::string text(length, 'x');
        EXPECT_EQ(Common::FormatString("%s", text.c_str()), text);
    }
    // The long text forces the retry, which has to read the arguments again from the start. If the
    // first try had used them up, the number after the text would come out wrong.
    EXPECT_EQ(Common::FormatString("%s|%llu", std::string(300, 'y').c_str(), ULLONG_MAX),
              std::string(300, 'y') + "|18446744073709551615");
}

TEST(FormatStringTest, RejectedArgumentsThrowInsteadOfGrowingForever) {
    // In the C locale a wide character outside ASCII has no multibyte form.
    const wchar_t text[] = {static_cast<wchar_t>(0x20AC), 0};
    // The C library reports this conversion as a negative result, not as a needed length. A loop
    // that took it for a buffer that is too small would never end.
    EXPECT_THROW(Common::FormatString("%ls", text), Common::Error);
}

struct ReplaceCase {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* expected;
};

class ReplaceAllTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceAllTest, ReplacesLeftToRight) {
    const ReplaceCase& c = GetParam();
    // The search goes on behind the inserted text. In "xax" with "a" to "aa", looking at the
    // replacement again would find a new "a" each time and never finish; an empty pattern would
    // likewise match without moving on.
    EXPECT_EQ(Common::ReplaceAll(c.text, c.pattern, c.replacement), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceAllTest,
    ::testing::Values(
        ReplaceCase{"{logdir}/quarantine-log.txt", "{logdir}", "/var/log", "/var/log/quarantine-log.txt"},
        ReplaceCase{"SELECT {0} ORDER BY {0}", "{0}", "timestamp", "SELECT timestamp ORDER BY timestamp"},
        ReplaceCase{"aaaa", "aa", "b", "bb"},            // non-overlapping
        ReplaceCase{"aaa", "aa", "b", "ba"},             // left to right
        ReplaceCase{"xax", "a", "aa", "xaax"},           // a replacement is not rescanned
        ReplaceCase{"{md5}{md5}", "{md5}", "", ""},      // removal
        ReplaceCase{"unchanged", "", "x", "unchanged"},  // empty pattern
        ReplaceCase{"", "a", "b", ""}, ReplaceCase{"no match", "zz", "y", "no match"}));

struct StripCase {
    const char* text;
    const char* expected;
};

class StripStringTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripStringTest, RemovesOuterWhitespace) {
    EXPECT_EQ(Common::StripString(GetParam().text), GetParam().expected);
}

// Space, tab, carriage return and line feed are removed at the ends. Vertical tab and form feed
// stay, so isspace would be the wrong test here; blanks inside the text are kept.
INSTANTIATE_TEST_SUITE_P(Cases, StripStringTest,
                         ::testing::Values(StripCase{" \t\r\n Trojan.Test \n", "Trojan.Test"},
                                           StripCase{"inner  space", "inner  space"},
                                           StripCase{" \t\r\n", ""}, StripCase{"", ""},
                                           StripCase{"\vvertical\f", "\vvertical\f"}, StripCase{"x", "x"}));

// The separators are a set of single characters, not one string: " ;" splits at a blank as well as
// at a semicolon.
struct SplitCase {
    const char* text;
    const char* separators;
    Pieces expected;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesNonEmptyPiecesInOrder) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(Common::Split(c.text, c.separators), c.expected);
    std::list<std::string> out;
    // The overload with an output iterator must give the same pieces; a list shows that the target
    // need not be a vector.
    Common::Split(c.text, c.separators, std::back_inserter(out));
    EXPECT_EQ(Pieces(out.begin(), out.end()), c.expected);
}

// Separators at the ends or in a row give no empty pieces, so ",,," yields nothing. With no
// separators the whole text is one piece.
INSTANTIATE_TEST_SUITE_P(Cases, SplitTest,
                         ::testing::Values(SplitCase{"a,b,c", ",", {"a", "b", "c"}},
                                           SplitCase{",,a,,b,", ",", {"a", "b"}},
                                           SplitCase{"a b;c", " ;", {"a", "b", "c"}}, SplitCase{"", ",", {}},
                                           SplitCase{",,,", ",", {}}, SplitCase{"whole", ",", {"whole"}},
                                           SplitCase{"whole", "", {"whole"}}));

}  // namespace
