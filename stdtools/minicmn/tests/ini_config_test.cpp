/*
 * Tests the INI reader: sections, options, continuation lines, comments, syntax errors and failing
 * streams. Most tests go through Read, which wraps a string in a memory stream, parses it and
 * returns an owning handle; Option then looks up values by exact, case-sensitive names. Errors
 * arrive through an ErrorSlot as a general message, with the cause attached as its detail. The
 * last two tests use real files instead.
 */
#include "minicmn/ini_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "minicmn/memfile.h"
#include "stream_test_support.h"
#include "testsupport/temp_dir.h"

namespace {

using StreamTest::DataRelease;
using StreamTest::ErrorSlot;
using StreamTest::StreamHandle;

using ConfigHandle = std::unique_ptr<minicmn_IniConfig, DataRelease>;

// Reads `text` through a read-only view; a failure leaves the handle empty and the error in
// `error`.
ConfigHandle Read(const std::string& text, ErrorSlot& error) {
    minicmn_Stream* stream = nullptr;
    EXPECT_EQ(minicmn_CreateReadOnlyFileInSharedMemory(text.data(), text.size(), &stream), 0);
    // The view is closed on return and the caller's text is often a temporary, yet the tests query
    // the config afterwards, so it must hold its own copies of names and values.
    StreamHandle view(stream);
    minicmn_IniConfig* config = nullptr;
    const int result = minicmn_ReadIniConfig(view.get(), &config, error.Out());
    // The return code and the pointer have to agree: a config on success and none on failure.
    EXPECT_EQ(result == 0, config != nullptr);
    return ConfigHandle(config);
}

ConfigHandle Read(const std::string& text) {
    ErrorSlot error;
    ConfigHandle config = Read(text, error);
    EXPECT_TRUE(config) << error.Compact();
    return config;
}

// Keeps a missing option apart from an empty one: "x = ;b" gives an empty string, while an unknown
// name gives nullopt.
std::optional<std::string> Option(const ConfigHandle& config, const char* section, const char* name) {
    const char* value = minicmn_GetIniConfigOption(config.get(), section, name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(IniConfig, ReadsSectionsOptionsAndContinuations) {
    // The note is cut off and the indented line is joined with one space, giving "1 2". The value
    // of y is empty at first, and its continuation gives "z" with no space in front.
    const ConfigHandle config = Read("[a]\nx = 1 ; note\n  2\n[b]\ny=\n  z\n");
    ASSERT_TRUE(config);
    EXPECT_EQ(Option(config, "a", "x"), "1 2");
    EXPECT_EQ(Option(config, "b", "y"), "z");
    EXPECT_TRUE(minicmn_HaveIniConfigSection(config.get(), "a"));
    EXPECT_TRUE(minicmn_HaveIniConfigSection(config.get(), "b"));
    EXPECT_FALSE(minicmn_HaveIniConfigSection(config.get(), "A"));
    EXPECT_EQ(Option(config, "a", "y"), std::nullopt);
    EXPECT_EQ(Option(config, "c", "x"), std::nullopt);
    EXPECT_EQ(Option(config, "a", "X"), std::nullopt);
}

TEST(IniConfig, ValueRules) {
    struct Case {
        const char* text;
        const char* section;
        const char* name;
        std::optional<std::string> value;
    };
    // A semicolon starts a comment in a value only after a blank, so "a;b" stays whole and "a ;b"
    // gives "a"; on a continuation line it is kept even then. A # counts only at the start of a
    // line. Options before the first header belong to the section with the empty name. An indented
    // line continues a value only if an option came before it in the section, so "  y = 2" right
    // after [t] is an option of its own.
    const Case cases[] = {
        {"\xEF\xBB\xBF[s]\nx=1\n", "s", "x", "1"},
        {"[s]\nx = a # b\n", "s", "x", "a # b"},
        {"[s]\nx = a;b\n", "s", "x", "a;b"},
        {"[s]\nx = a ;b\n", "s", "x", "a"},
        {"[s]\nx = a\t;b\n", "s", "x", "a"},
        {"[s]\nx = ;b\n", "s", "x", ""},
        {"[s]\nx = 1\n; comment\n\n# other\n  2\n", "s", "x", "1 2"},
        {"[s]\nx = 1\n  two words ; kept\n", "s", "x", "1 two words ; kept"},
        {"[s]\nx = 1\nx = 2\n", "s", "x", "2"},
        {"top = 1\n[s]\nx = 2\n", "", "top", "1"},
        {"[ s ]\nx = 1\n", " s ", "x", "1"},
        {"[s] trailing text\nx = 1\n", "s", "x", "1"},
        {"  x = 1\n", "", "x", "1"},
        {"[s]\r\nname with blanks \t= v = w\r\n", "s", "name with blanks", "v = w"},
        {"[s]\nx = 1\n[t]\n  y = 2\n", "t", "y", "2"},
        {"[s]\nx = 1", "s", "x", "1"},
    };
    for (const Case& c : cases) {
        const ConfigHandle config = Read(c.text);
        ASSERT_TRUE(config) << c.text;
        EXPECT_EQ(Option(config, c.section, c.name), c.value) << c.text;
    }
}

TEST(IniConfig, SectionExistsOnlyWithAnOption) {
    const ConfigHandle config = Read("[empty]\n[full]\nx = 1\n[tail]\n");
    ASSERT_TRUE(config);
    EXPECT_FALSE(minicmn_HaveIniConfigSection(config.get(), "empty"));
    EXPECT_TRUE(minicmn_HaveIniConfigSection(config.get(), "full"));
    EXPECT_FALSE(minicmn_HaveIniConfigSection(config.get(), "tail"));
    // The unnamed section follows the same rule: no option stands before the first header, so it
    // does not exist.
    EXPECT_FALSE(minicmn_HaveIniConfigSection(config.get(), ""));

    const ConfigHandle empty = Read("");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(minicmn_HaveIniConfigSection(empty.get(), ""));
}

TEST(IniConfig, SyntaxErrorNamesItsLine) {
    struct Case {
        const char* text;
        unsigned line;
    };
    const Case cases[] = {
        {"[a]\nx = 1\n[s\n", 3},
        {"[a]\nx = 1\nword\n", 3},
        {"[a]\n\n[\n", 3},
        {"[a ;b]\n", 1},
        {"x ;y = 1\n", 1},
        {"\xEF\xBB\xBF\nx\n", 2},
        {"[a]\nx = 1\n\nno equals sign", 4},
    };
    for (const Case& c : cases) {
        ErrorSlot error;
        EXPECT_FALSE(Read(c.text, error)) << c.text;
        EXPECT_EQ(error.Message(), "can't parse config");
        ASSERT_NE(error.Details(), nullptr);
        EXPECT_EQ(std::string(error.Details()->message), "systax error at line: " + std::to_string(c.line))
            << c.text;
    }
}

TEST(IniConfig, LinesLongerThanAReadChunk) {
    // At 5000 characters, each value has to be put together from several reads. The second is one
    // character longer, so mixing up the two lines or losing the end would show.
    const std::string value(5000, 'v');
    const ConfigHandle config = Read("[s]\nlong = " + value + "\nnext = " + value + "w\n");
    ASSERT_TRUE(config);
    EXPECT_EQ(Option(config, "s", "long"), value);
    EXPECT_EQ(Option(config, "s", "next"), value + "w");
}

TEST(IniConfig, ReadFailureIsTheDetail) {
    TestSupport::TempDir dir;
    minicmn_Stream* stream = nullptr;
    ErrorSlot error;
    // An append stream cannot be read.
    ASSERT_EQ(minicmn_OpenOrCreateFileA((dir / "config").c_str(), 0, &stream, error.Out()), 0);
    StreamHandle handle(stream);
    minicmn_IniConfig* config = nullptr;
    EXPECT_EQ(minicmn_ReadIniConfig(stream, &config, error.Out()), -1);
    EXPECT_EQ(config, nullptr);
    // The compact text joins the chain with semicolons, so this checks the general message and the
    // stream's own error behind it at once.
    EXPECT_EQ(error.Compact(), "can't parse config; unsupported stream operation: READ");
}

TEST(IniConfig, ReadsAFileStream) {
    TestSupport::TempDir dir;
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before it is opened for reading.
    std::ofstream(dir / "config") << "[restore-by-md5]\nitems = aa bb\n";
    minicmn_Stream* stream = nullptr;
    ErrorSlot error;
    ASSERT_EQ(minicmn_OpenFileI((dir / "config").c_str(), &stream, error.Out()), 0);
    StreamHandle handle(stream);
    minicmn_IniConfig* read = nullptr;
    ASSERT_EQ(minicmn_ReadIniConfig(stream, &read, error.Out()), 0) << error.Compact();
    ConfigHandle config(read);
    EXPECT_EQ(Option(config, "restore-by-md5", "items"), "aa bb");
}

}  // namespace
