/*
 * Tests UUID formatting, creation and validation against fixed texts, and the random filler with
 * marker bytes. Created UUIDs are formatted first and then checked as text, so the creation test
 * also relies on the formatter and the validator.
 */
#include "minicmn/uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "minicmn/randomize.h"

namespace {

// Nearly every byte differs, so a swapped pair shows in the text; 0x48 supplies the version digit
// 4 and 0x89 the variant digit 8.
const uint8_t kBytes[MINICMN_UUID_SIZE] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x48,
                                           0x89, 0xAB, 0xCD, 0xEF, 0x10, 0x32, 0x54, 0x76};

std::string ToText(const uint8_t* uuid, bool upper) {
    char text[MINICMN_UUID_TEXT_SIZE];
    minicmn_UuidToStringEx(text, sizeof(text), uuid, upper);
    return text;
}

// Bytes 01 02 03 04 print as 04030201, 05 06 as 0605 and 07 48 as 4807, while the last eight bytes
// keep their order.
TEST(UuidText, FirstThreeGroupsAreLittleEndian) {
    EXPECT_EQ(ToText(kBytes, false), "04030201-0605-4807-89ab-cdef10325476");
    EXPECT_EQ(ToText(kBytes, true), "04030201-0605-4807-89AB-CDEF10325476");
}

TEST(UuidText, ShortBufferIsCutAndTerminated) {
    // Room for the eight digits of the first group and the terminator; the 'x' fill keeps a
    // missing terminator from being hidden by a stray zero.
    char text[9];
    std::memset(text, 'x', sizeof(text));
    minicmn_UuidToStringEx(text, sizeof(text), kBytes, 0);
    EXPECT_STREQ(text, "04030201");
}

TEST(CreateUuid, IsVersion4WithRfcVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        uint8_t uuid[MINICMN_UUID_SIZE];
        minicmn_CreateUuid(uuid);
        std::string text = ToText(uuid, false);
        // Stops the test on a wrong length, before the fixed positions below are indexed.
        ASSERT_EQ(text.size(), 36u);
        // Position 14 (8+1+4+1) starts the third group and holds the version; position 19 starts
        // the fourth, where variant bits 10 leave only 8, 9, a or b.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        EXPECT_TRUE(minicmn_IsValidStringUuid(text.c_str())) << text;
        seen.insert(text);
    }
    // A repeated UUID would collapse in the set and lower the count.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(IsValidStringUuid, AcceptsOnlyTheExactHexadecimalForm) {
    // From the row starting with 'g' on, each text has the full 36 characters, so a length check
    // alone would not reject it.
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"04030201-0605-4807-89ab-cdef10325476", true},
        {"04030201-0605-4807-89AB-CDEF10325476", true},
        {"aBcDeF01-0605-4807-89aB-cdef10325476", true},
        {"{04030201-0605-4807-89ab-cdef10325476}", false},
        {"04030201-0605-4807-89ab-cdef1032547", false},
        {"04030201-0605-4807-89ab-cdef103254761", false},
        {"", false},
        {"g4030201-0605-4807-89ab-cdef10325476", false},
        {"04030201-060g-4807-89ab-cdef10325476", false},
        {"04030201-0605-48z7-89ab-cdef10325476", false},
        {"04030201-0605-4807-8-ab-cdef10325476", false},
        {"04030201-0605-4807-89ab-cdef1032547x", false},
        // What a scanf-based check let through.
        {"0x030201-0605-4807-89ab-cdef10325476", false},
        {"+4030201-0605-4807-89ab-cdef10325476", false},
        {"-4030201-0605-4807-89ab-cdef10325476", false},
        {" 4030201-0605-4807-89ab-cdef10325476", false},
        {"04030201-0x05-4807-89ab-cdef10325476", false},
        {"04030201-0605- 807-89ab-cdef10325476", false},
        {"04030201-0605-4807-89ab--def10325476", false},
        // Dashes in the wrong places.
        {"040302010-605-4807-89ab-cdef10325476", false},
        {"04030201-0605-4807-89abc-def10325476", false},
        {"04030201_0605_4807_89ab_cdef10325476", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(minicmn_IsValidStringUuid(c.text) != 0, c.valid) << "'" << c.text << "'";
    }
    EXPECT_FALSE(minicmn_IsValidStringUuid(nullptr));
}

TEST(Randomize, FillsEveryByte) {
    // A byte left unfilled would stay at its marker in every round.
    constexpr size_t kSize = 4099;
    std::vector<int> touched(kSize, 0);
    for (int round = 0; round < 8; ++round) {
        // Marked afresh each round: a random byte equals 0xA5 once in 256 times, so missing all
        // eight rounds by chance is about 1 in 2^64 per byte.
        std::vector<uint8_t> bytes(kSize, 0xA5);
        minicmn_Randomize(bytes.data(), bytes.size());
        for (size_t i = 0; i < kSize; ++i) touched[i] |= bytes[i] != 0xA5;
    }
    for (size_t i = 0; i < kSize; ++i) ASSERT_TRUE(touched[i]) << "byte " << i;
}

// Passes by returning: a size of zero must leave the null pointer untouched.
TEST(Randomize, EmptyBufferIsFine) { minicmn_Randomize(nullptr, 0); }

}  // namespace
