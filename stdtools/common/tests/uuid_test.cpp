/*
 * Checks that generated UUIDs have the lower-case version 4 form and that IsUuid accepts either
 * case but no braces, wrong length or non-hex digit.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <string>

#include "common/str_conv.h"

namespace {

TEST(CommonUuid, NewUuidIsLowerCaseVersion4) {
    for (int i = 0; i < 200; ++i) {
        std::string uuid = Common::NewUuidAsStringLower();
        ASSERT_EQ(uuid.size(), 36u);
        EXPECT_EQ(uuid[14], '4');
        // The first digit of the fourth group holds the variant: its top bits are 10, which leaves
        // 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
        EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos) << uuid;
        EXPECT_TRUE(Common::IsUuid(uuid));
        EXPECT_TRUE(Common::IsUuid(Common::ToUpperStringN(uuid.data(), uuid.size())));
        EXPECT_FALSE(Common::IsUuid("{" + uuid + "}"));
        EXPECT_FALSE(Common::IsUuid(uuid + "0"));
        EXPECT_FALSE(Common::IsUuid(uuid.substr(1)));
    }
}

TEST(CommonUuid, RejectsNonHexDigitInAnyGroup) {
    const std::string valid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // One position in each of the five groups, clear of the version digit at 14 and the variant
    // digit at 19.
    for (size_t position : {0u, 9u, 15u, 20u, 35u}) {
        std::string text = valid;
        text[position] = 'g';
        EXPECT_FALSE(Common::IsUuid(text)) << text;
    }
    EXPECT_TRUE(Common::IsUuid(valid));
    EXPECT_FALSE(Common::IsUuid(valid + std::string(1, '\0')));
    EXPECT_FALSE(Common::IsUuid(""));
}

}  // namespace
