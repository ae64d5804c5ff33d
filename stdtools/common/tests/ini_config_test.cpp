/*
 * Feeds short INI texts to the parser and checks what the lookups answer, which error a malformed
 * text raises, and that copied, moved and reassigned configurations stay readable. The tests share
 * no state: each parses its own text.
 */
#include "common/ini_config.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/error.h"

namespace {

TEST(IniConfig, AnswersSectionsAndOptions) {
    const Common::IniConfig config =
        Common::IniConfig::FromText("[restore-by-md5]\nitems = 0123 4567  89ab ; two\n  cdef\n[empty]\n");
    EXPECT_TRUE(config.HaveSection("restore-by-md5"));
    // A header with no options below it does not count as a section.
    EXPECT_FALSE(config.HaveSection("empty"));
    EXPECT_TRUE(config.HaveOption("restore-by-md5", "items"));
    // The text from the semicolon on is dropped, and the indented next line continues the value
    // after one space. The double blank inside the value stays.
    EXPECT_EQ(config.GetOption("restore-by-md5", "items"), "0123 4567  89ab cdef");
    EXPECT_FALSE(config.HaveOption("restore-by-md5", "other"));
    EXPECT_EQ(config.GetOption("restore-by-md5", "other"), "");
    EXPECT_EQ(config.GetOption("missing", "items"), "");
}

TEST(IniConfig, EmptyValueIsAnOption) {
    const Common::IniConfig config = Common::IniConfig::FromText("[s]\nx =\n");
    EXPECT_TRUE(config.HaveOption("s", "x"));
    EXPECT_EQ(config.GetOption("s", "x"), "");
}

TEST(IniConfig, ParseErrorIsThrown) {
    try {
        // The unclosed header stands on the third line, so the reported number counts from 1.
        Common::IniConfig::FromText("[a]\nx = 1\n[s\n");
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.ToCompactString(), "can't parse config; systax error at line: 3");
    }
}

TEST(IniConfig, CopiesAndMovesShareOneConfiguration) {
    Common::IniConfig config = Common::IniConfig::FromText("[s]\nx = 1\n");
    Common::IniConfig copy = config;
    Common::IniConfig moved = std::move(config);
    EXPECT_EQ(copy.GetOption("s", "x"), "1");
    EXPECT_EQ(moved.GetOption("s", "x"), "1");
    copy = Common::IniConfig::FromText("[t]\ny = 2\n");
    EXPECT_EQ(copy.GetOption("t", "y"), "2");
    EXPECT_FALSE(copy.HaveSection("s"));
    moved = copy;
    EXPECT_TRUE(moved.HaveSection("t"));
}

}  // namespace
