/*
 * Checks how the host configuration parses its text and answers queries, partly through its C++
 * methods and partly through the record of C function pointers. The helpers wrap the record's
 * integer query and template enumeration, so that the tests can compare plain values.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/config.h"

namespace {

// The preset goes in as the current value, so getting it back shows that get_integer wrote
// nothing. For that the preset must differ from the stored value; the status comes back separately
// in result.
int32_t AskInteger(Host::Config& config, const char* section, const char* key, int32_t preset,
                   int32_t& result) {
    _CrttiConfig* record = config.Record();
    int32_t value = preset;
    result = record->get_integer(record, section, key, &value);
    return value;
}

// A vector of pairs rather than a map, so that order and repeated names stay visible.
std::vector<std::pair<std::string, std::string>> Enumerate(Host::Config& config) {
    std::vector<std::pair<std::string, std::string>> seen;
    _CrttiConfig* record = config.Record();
    record->enumerate_path_templates(
        record,
        [](const char* name, const char* value, void* context) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(context)->emplace_back(name,
                                                                                                  value);
        },
        &seen);
    return seen;
}

TEST(HostConfigTest, ReadsSectionsKeysAndTemplatesInFileOrder) {
    Host::Config config = Host::Config::FromText(
        "# a comment\n"
        "; another\n"
        "\n"
        "[quarantine]\n"
        "  active = 1  \n"
        "debug=-3\n"
        "name = some text\n"
        "[paths]\n"
        "topdir = /top\n"
        "logdir = /first\n"
        "empty =\n"
        "logdir = /second\r\n");

    int32_t result = 0;
    EXPECT_EQ(AskInteger(config, "quarantine", "active", 0, result), 1);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(AskInteger(config, "quarantine", "debug", 0, result), -3);
    EXPECT_EQ(config.Get("quarantine", "name"), "some text");

    // Both logdir entries are kept at their places, the empty value counts as an entry, and the
    // carriage return before the last newline is dropped.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"topdir", "/top"}, {"logdir", "/first"}, {"empty", ""}, {"logdir", "/second"}};
    EXPECT_EQ(Enumerate(config), expected);
    // Lists what was asked through get_integer, in the order asked; the Get of the name above
    // leaves no trace.
    EXPECT_EQ(config.IntegerReads(), (std::vector<std::string>{"quarantine/active", "quarantine/debug"}));
}

TEST(HostConfigTest, GetIntegerLeavesTheValueAloneWhenThereIsNoInteger) {
    Host::Config config;
    config.Set("s", "text", "12abc");
    // Computed as long long because INT32_MAX + 1 would overflow an int; the text is 2147483648,
    // one too many.
    config.Set("s", "big", std::to_string(static_cast<long long>(INT32_MAX) + 1));
    config.Set("s", "empty", "");
    // The explicit length carries the text past the NUL byte, where a parse that stopped there
    // would find -2147483. The literal is split because \0648 would be read as the octal escape
    // \064 followed by 8.
    config.Set("s", "nul", std::string("-2147483\0" "648", 11));
    config.Set("s", "nul-end", std::string("5\0", 2));
    // strtol and its kin skip a leading vertical tab as white space and would read 7.
    config.Set("s", "vertical-tab", "\v7");
    config.SetInteger("s", "min", INT32_MIN);
    for (const char* key : {"missing", "text", "big", "empty", "nul", "nul-end", "vertical-tab"}) {
        int32_t result = 0;
        EXPECT_EQ(AskInteger(config, "s", key, 77, result), 77) << key;
        EXPECT_NE(result, 0) << key;
    }
    int32_t result = 0;
    // The lowest value itself is in range and must be read, unlike the one beyond the upper end
    // above.
    EXPECT_EQ(AskInteger(config, "s", "min", 0, result), INT32_MIN);
    EXPECT_EQ(AskInteger(config, "other", "min", 5, result), 5);

    _CrttiConfig* record = config.Record();
    int32_t value = 9;
    EXPECT_NE(record->get_integer(record, nullptr, "min", &value), 0);
    EXPECT_NE(record->get_integer(record, "s", nullptr, &value), 0);
    EXPECT_EQ(value, 9);
}

TEST(HostConfigTest, AValueWithANulByteFromTheFileIsNoInteger) {
    // All 25 bytes count: 20 up to the last digit before the NUL, the NUL, three digits and the
    // newline.
    Host::Config config = Host::Config::FromText(std::string("[s]\nlevel = -2147483\0" "648\n", 25));
    int32_t result = 0;
    EXPECT_EQ(AskInteger(config, "s", "level", 77, result), 77);
    EXPECT_EQ(result, ENOENT);
}

TEST(HostConfigTest, MalformedLinesNameTheirLine) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"key = 1\n", "host config line 1: key 'key' outside of a section"},
        {"[s]\n\nno equals sign\n", "host config line 3: expected 'key = value'"},
        {"[s\n", "host config line 1: a section header ends with ']'"},
        {"[ ]\n", "host config line 1: empty section name"},
        {"[s]\n = 1\n", "host config line 2: empty key"},
    };
    for (const Case& c : cases) {
        try {
            Host::Config::FromText(c.text);
            // Reached only if the text was accepted. An exception of another type passes the
            // handler below and fails the test as well.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_THROW(Host::Config::FromFile("/nonexistent/host.conf"), std::runtime_error);
}

}  // namespace
