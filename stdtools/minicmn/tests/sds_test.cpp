/*
 * Exercises dynamic strings that carry their own length and so may hold NUL bytes. Calls that can
 * move the string return its new address, so the tests assign the result back to s_, which the
 * fixture frees at the end. Content is compared through Text. The range cases run as a
 * parameterized suite with a string of their own.
 */
#include "minicmn/sds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

using namespace std::string_literals;

// Passing the length keeps the bytes after an embedded NUL; the pointer alone would stop at the
// first one.
std::string Text(const sds s) { return std::string(s, sdslen(s)); }

// Owns one sds for the length of a test.
class SdsTest : public ::testing::Test {
protected:
    void TearDown() override { sdsfree(s_); }
    sds s_ = nullptr;
};

TEST_F(SdsTest, CreationIsBinarySafeAndTerminated) {
    s_ = sdsnewlen("a\0b", 3);
    EXPECT_EQ(sdslen(s_), 3u);
    EXPECT_EQ(Text(s_), std::string("a\0b", 3));
    EXPECT_EQ(s_[3], '\0');

    sds zeros = sdsnewlen(nullptr, 4);
    EXPECT_EQ(Text(zeros), std::string(4, '\0'));
    sdsfree(zeros);

    sds from_null = sdsnew(nullptr);
    sds empty = sdsempty();
    EXPECT_EQ(sdslen(from_null), 0u);
    EXPECT_STREQ(empty, "");
    sdsfree(from_null);
    sdsfree(empty);
    sdsfree(nullptr);
    EXPECT_EQ(sdslen(nullptr), 0u);
}

TEST_F(SdsTest, DuplicateIsIndependent) {
    s_ = sdsnewlen("x\0y", 3);
    sds copy = sdsdup(s_);
    s_ = sdscat(s_, "more");
    EXPECT_EQ(Text(copy), std::string("x\0y", 3));
    // The first 3 bytes are equal, so the shorter string sorts first.
    EXPECT_EQ(sdscmp(copy, s_), -1);
    sdsfree(copy);
}

TEST_F(SdsTest, AppendingGrowsAndKeepsContent) {
    s_ = sdsnew("ab");
    s_ = sdscatlen(s_, "c\0d", 3);
    s_ = sdscat(s_, "ef");
    sds other = sdsnewlen("\0g", 2);
    s_ = sdscatsds(s_, other);
    sdsfree(other);
    EXPECT_EQ(Text(s_), std::string("abc\0def\0g", 9));

    std::string expected = Text(s_);
    for (int i = 0; i < 1000; ++i) {
        s_ = sdscat(s_, "0123456789");
        expected += "0123456789";
    }
    EXPECT_EQ(Text(s_), expected);
    EXPECT_EQ(s_[sdslen(s_)], '\0');
    EXPECT_GE(sdsalloc(s_), sdslen(s_));
    EXPECT_EQ(sdsavail(s_), sdsalloc(s_) - sdslen(s_));
}

TEST_F(SdsTest, AppendingItselfSurvivesTheMove) {
    s_ = sdsnew("abc");
    for (int i = 0; i < 10; ++i) {
        s_ = sdsRemoveFreeSpace(s_);  // force every append to reallocate
        // Source and destination are the same block, so if growth moves it, the source has to be
        // taken from the new place. Each round doubles the length: ten rounds give 3 * 1024 =
        // 3072.
        s_ = sdscatsds(s_, s_);
    }
    EXPECT_EQ(sdslen(s_), 3u << 10);
    EXPECT_EQ(Text(s_).substr(0, 9), "abcabcabc");
    EXPECT_EQ(Text(s_).substr(sdslen(s_) - 3), "abc");

    sdsclear(s_);
    s_ = sdscat(s_, "xyz");
    s_ = sdsRemoveFreeSpace(s_);
    // The source lies inside the string: two bytes from offset 1 are "yz".
    s_ = sdscatlen(s_, s_ + 1, 2);
    EXPECT_EQ(Text(s_), "xyzyz");
}

TEST_F(SdsTest, GrowZeroFillsOnlyWhenLonger) {
    s_ = sdsnew("ab");
    s_ = sdsgrowzero(s_, 1);
    EXPECT_EQ(Text(s_), "ab");
    s_ = sdscat(s_, "cdefgh");
    sdsrange(s_, 0, 1);  // leaves old bytes in the free room
    // The room after "ab" still holds leftovers of the longer text, so the added bytes have to be
    // cleared, not just counted in.
    s_ = sdsgrowzero(s_, 6);
    EXPECT_EQ(Text(s_), std::string("ab\0\0\0\0", 6));
}

TEST_F(SdsTest, ClearKeepsMemory) {
    s_ = sdsnew("some text");
    const size_t capacity = sdsalloc(s_);
    sdsclear(s_);
    EXPECT_EQ(sdslen(s_), 0u);
    EXPECT_STREQ(s_, "");
    EXPECT_EQ(sdsalloc(s_), capacity);
}

TEST_F(SdsTest, PrintfAppendsLongOutput) {
    s_ = sdsnew("n=");
    s_ = sdscatprintf(s_, "%d %s", 42, std::string(500, 'x').c_str());
    EXPECT_EQ(Text(s_), "n=42 " + std::string(500, 'x'));
    s_ = sdscatprintf(s_, "%s", "");
    EXPECT_EQ(sdslen(s_), 505u);
}

TEST_F(SdsTest, FmtDirectives) {
    sds part = sdsnewlen("S\0S", 3);
    s_ = sdscatfmt(sdsempty(), "%s|%S|%i|%I|%u|%U|%%|%x|", "text", part, INT32_MIN, INT64_MIN, UINT32_MAX,
                   UINT64_MAX);
    sdsfree(part);
    EXPECT_EQ(Text(s_), "text|S\0S|-2147483648|-9223372036854775808|4294967295|18446744073709551615|%|%x|"s);
    sdsclear(s_);
    s_ = sdscatfmt(s_, "systax error at line: %u", 7u);
    s_ = sdscatfmt(s_, " %i%%", 0);
    // A lone percent sign at the end of the format is kept.
    s_ = sdscatfmt(s_, " end%");
    EXPECT_EQ(Text(s_), "systax error at line: 7 0% end%");
}

TEST_F(SdsTest, CopyReplacesContent) {
    s_ = sdsnew("short");
    s_ = sdscpy(s_, "a much longer text than before");
    EXPECT_EQ(Text(s_), "a much longer text than before");
    s_ = sdscpylen(s_, "x\0", 2);
    EXPECT_EQ(Text(s_), std::string("x\0", 2));
}

struct RangeCase {
    ssize_t start;
    ssize_t end;
    const char* expected;
};

class SdsRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SdsRangeTest, KeepsInclusiveRange) {
    sds s = sdsnew("abcdef");
    sdsrange(s, GetParam().start, GetParam().end);
    EXPECT_EQ(Text(s), GetParam().expected);
    EXPECT_EQ(s[sdslen(s)], '\0');
    sdsfree(s);
}

// The string has 6 characters and negative positions count from its end: -2 to -1 means 4 to 5,
// "ef". A start of -100 is raised to 0, but an end of -100 lies before the first character and
// leaves nothing.
INSTANTIATE_TEST_SUITE_P(Ranges, SdsRangeTest,
                         ::testing::Values(RangeCase{0, -1, "abcdef"}, RangeCase{1, 3, "bcd"},
                                           RangeCase{-2, -1, "ef"}, RangeCase{2, 100, "cdef"},
                                           RangeCase{-100, 1, "ab"}, RangeCase{4, 2, ""},
                                           RangeCase{6, 10, ""}, RangeCase{0, -100, ""}));

TEST_F(SdsTest, TrimBothEnds) {
    s_ = sdsnew(" \t xx yy\n ");
    // The space between the words stays, since trimming stops at the first character outside the
    // set.
    s_ = sdstrim(s_, " \t\n");
    EXPECT_EQ(Text(s_), "xx yy");
    s_ = sdstrim(s_, "xy ");
    EXPECT_EQ(Text(s_), "");
}

TEST_F(SdsTest, CompareBytewise) {
    sds a = sdsnewlen("a\0b", 3);
    sds b = sdsnewlen("a\0c", 3);
    // strcmp would call all three equal; only the bytes after the NUL and the length tell them
    // apart.
    sds prefix = sdsnewlen("a\0", 2);
    EXPECT_LT(sdscmp(a, b), 0);
    EXPECT_GT(sdscmp(b, a), 0);
    EXPECT_GT(sdscmp(a, prefix), 0);
    EXPECT_LT(sdscmp(prefix, a), 0);
    EXPECT_EQ(sdscmp(a, a), 0);
    sdsfree(a);
    sdsfree(b);
    sdsfree(prefix);
}

TEST_F(SdsTest, RoomAndLengthForDirectWrites) {
    s_ = sdsnew("ab");
    // Making room comes first because it may move the string; only then is s_ + 2 a valid target.
    // sdsIncrLen afterwards makes the written bytes count.
    s_ = sdsMakeRoomFor(s_, 100);
    EXPECT_GE(sdsavail(s_), 100u);
    memcpy(s_ + 2, "cdef", 4);
    sdsIncrLen(s_, 4);
    EXPECT_EQ(Text(s_), "abcdef");
    sdsIncrLen(s_, -3);
    EXPECT_EQ(Text(s_), "abc");
    EXPECT_EQ(s_[3], '\0');

    s_[1] = '\0';
    // Takes the length anew from the first NUL, here at index 1.
    sdsupdatelen(s_);
    EXPECT_EQ(Text(s_), "a");
    s_ = sdsRemoveFreeSpace(s_);
    EXPECT_EQ(sdsavail(s_), 0u);
    EXPECT_EQ(Text(s_), "a");
}

}  // namespace
