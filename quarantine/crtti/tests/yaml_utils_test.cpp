/*
 * Loads short YAML texts and pins down what reads by section and key return, or which error text
 * they throw. The fixture's tests share one document and pass each read that should fail to a
 * helper, which turns the thrown logic error into text to match, so both the wording and the node
 * path are part of the checked contract. The remaining tests call the loader directly with texts
 * of their own, to separate what is refused while loading from what fails only at the first read.
 */
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quarantine/crtti/yaml_utils.h"

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Several values sit on a boundary: u32over is u32max + 1, so it must fail as 32 bits yet load as
// 64. A key with nothing after its colon, such as "empty", is a YAML null just like "~".
const char DOCUMENT[] = R"(
text:
  word: hello
  number: 42
  nothing: ~
  empty:
  list: [1, 2]
numbers:
  u32max: 4294967295
  u32over: 4294967296
  u64max: 18446744073709551615
  negative: -1
  hex: 0x10
  flag: true
  no: false
  maybe: perhaps
sequences:
  retries: [10, 60, 600]
  scalar: 10
  nothing: ~
  bad-item: [1, -5]
  mapping: {a: 1}
null-section:
scalar-section: 5
)";

class YamlHolderTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test parses its own copy and no
    // state carries over.
    YamlHolderTest() : yaml_(YamlUtils::LoadYaml(DOCUMENT)) {}

    // The text of the logic error `read` throws.
    static std::string FailureOf(const std::function<void()>& read) {
        try {
            read();
        } catch (const std::logic_error& e) {
            return e.what();
        }
        // Reached when the read returns normally. The failure is recorded without stopping the
        // test, and an exception of another type is not caught here but passes on to GoogleTest.
        ADD_FAILURE() << "no logic error";
        return std::string();
    }

    std::unique_ptr<YamlUtils::YamlHolder> yaml_;
};

// Absence and null are kept apart: a missing key or section gives false instead of an error, even
// below a section that is itself null. Looking up a key inside a scalar section throws.
TEST_F(YamlHolderTest, IsNullOnlyForAnExplicitNull) {
    EXPECT_TRUE(yaml_->IsNull("text", "nothing"));
    EXPECT_TRUE(yaml_->IsNull("text", "empty"));
    EXPECT_FALSE(yaml_->IsNull("text", "word"));
    EXPECT_FALSE(yaml_->IsNull("text", "missing"));
    EXPECT_FALSE(yaml_->IsNull("missing", "missing"));
    EXPECT_FALSE(yaml_->IsNull("null-section", "missing"));
    EXPECT_THAT(FailureOf([&] { yaml_->IsNull("scalar-section", "key"); }),
                StartsWith("can't check if yaml node 'scalar-section/key' is null: "));
}

TEST_F(YamlHolderTest, RequiredStrings) {
    EXPECT_EQ(yaml_->GetString("text", "word"), "hello");
    // A plain scalar is handed out as its text, so 42 needs no quotes to be read as a string.
    EXPECT_EQ(yaml_->GetString("text", "number"), "42");
    EXPECT_EQ(FailureOf([&] { yaml_->GetString("text", "missing"); }),
              "yaml node 'text/missing' is not a string: bad conversion");
    EXPECT_EQ(FailureOf([&] { yaml_->GetString("missing", "word"); }),
              "yaml node 'missing/word' is not a string: bad conversion");
    // The library reads a null as the text "null"; a required string must not.
    EXPECT_THAT(FailureOf([&] { yaml_->GetString("text", "nothing"); }),
                AllOf(StartsWith("yaml node 'text/nothing' is not a string: "), HasSubstr("bad conversion")));
    EXPECT_THAT(FailureOf([&] { yaml_->GetString("text", "list"); }),
                StartsWith("yaml node 'text/list' is not a string: "));
}

// Optional covers a missing section, a missing key and a null, which all give an empty string. A
// value of the wrong kind still throws, as in the required read.
TEST_F(YamlHolderTest, OptionalStrings) {
    EXPECT_EQ(yaml_->GetStringOptional("text", "word"), "hello");
    EXPECT_EQ(yaml_->GetStringOptional("text", "missing"), "");
    EXPECT_EQ(yaml_->GetStringOptional("missing", "word"), "");
    EXPECT_EQ(yaml_->GetStringOptional("null-section", "word"), "");
    EXPECT_EQ(yaml_->GetStringOptional("text", "nothing"), "");
    EXPECT_THAT(FailureOf([&] { yaml_->GetStringOptional("text", "list"); }),
                StartsWith("yaml node 'text/list' is not a string: "));
}

TEST_F(YamlHolderTest, IntegerSequences) {
    EXPECT_THAT(yaml_->GetUint32ArrayOptional("sequences", "retries"), ElementsAre(10u, 60u, 600u));
    EXPECT_THAT(yaml_->GetUint32ArrayOptional("sequences", "missing"), IsEmpty());
    EXPECT_THAT(yaml_->GetUint32ArrayOptional("missing", "retries"), IsEmpty());
    // Unlike the optional string read, an explicit null is an error here; only a missing key or
    // section gives an empty array.
    for (const char* key : {"scalar", "nothing", "mapping"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(FailureOf([&] { yaml_->GetUint32ArrayOptional("sequences", key); }),
                  std::string("can't parse yaml node 'sequences/") + key +
                      "' as array of integers: node is not a sequence");
    }
    // One bad element fails the whole read: the valid 1 before -5 is not returned as a partial
    // result.
    EXPECT_THAT(FailureOf([&] { yaml_->GetUint32ArrayOptional("sequences", "bad-item"); }),
                AllOf(StartsWith("can't parse yaml node 'sequences/bad-item' as array of integers: "),
                      HasSubstr("bad conversion")));
}

TEST_F(YamlHolderTest, NumbersAndFlags) {
    EXPECT_EQ(yaml_->GetUint32("numbers", "u32max"), 4294967295u);
    EXPECT_EQ(yaml_->GetUint32("numbers", "hex"), 16u);
    EXPECT_EQ(yaml_->GetUint64("numbers", "u64max"), 18446744073709551615u);
    EXPECT_EQ(yaml_->GetUint64("numbers", "u32over"), 4294967296u);
    EXPECT_TRUE(yaml_->GetBoolean("numbers", "flag"));
    EXPECT_FALSE(yaml_->GetBoolean("numbers", "no"));

    // The key is passed to the reader as well, so the trace, the read and the expected message
    // cannot drift apart. The prefix is the message text that follows the key.
    struct Case {
        const char* key;
        std::function<void(YamlUtils::YamlHolder&, const char*)> read;
        const char* prefix;
    };
    // The value -1 is tried at both widths because it must be refused, not wrapped to 4294967295
    // or its 64-bit counterpart.
    const std::vector<Case> failures = {
        {"u32over", [](auto& y, auto k) { y.GetUint32("numbers", k); }, "' is not an unsigned integer: "},
        {"negative", [](auto& y, auto k) { y.GetUint32("numbers", k); }, "' is not an unsigned integer: "},
        {"negative", [](auto& y, auto k) { y.GetUint64("numbers", k); }, "' is not an unsigned integer: "},
        {"missing", [](auto& y, auto k) { y.GetUint64("numbers", k); }, "' is not an unsigned integer: "},
        {"maybe", [](auto& y, auto k) { y.GetBoolean("numbers", k); }, "' is not a boolean flag: "},
        {"missing", [](auto& y, auto k) { y.GetBoolean("numbers", k); }, "' is not a boolean flag: "},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.key);
        EXPECT_THAT(FailureOf([&] { c.read(*yaml_, c.key); }),
                    AllOf(StartsWith(std::string("yaml node 'numbers/") + c.key + c.prefix),
                          HasSubstr("bad conversion")));
    }
}

// A scalar, a sequence and an empty text all load without error, so a successful load does not
// prove that the document has sections.
TEST(YamlLoad, DocumentThatIsNotAMappingFailsTheFirstRead) {
    for (const char* text : {"just text", "- a\n- b\n", ""}) {
        SCOPED_TRACE(text);
        const auto yaml = YamlUtils::LoadYaml(text);
        EXPECT_THROW(yaml->GetString("locations", "storage-path"), std::logic_error);
    }
}

TEST(YamlLoad, SyntaxErrorIsThrown) { EXPECT_THROW(YamlUtils::LoadYaml("a: [1, 2"), std::exception); }

// Each alias doubles the nodes a walk visits: a 1 MiB setup could stand for more nodes than
// any walk ends on.
std::string AliasFanOut(int lines) {
    std::string text = "a0: &a0 [x]\n";
    // Line i lists line i - 1 twice and so stands for 2^i copies of x: with 41 lines, a40 expands
    // to 2^40 of them from less than 1 KiB of text.
    for (int i = 1; i < lines; ++i) {
        const std::string previous = "*a" + std::to_string(i - 1);
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + previous + ", " + previous + "]\n";
    }
    return text;
}

std::string Nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(YamlLoad, RefusesAliasesAndDeepNesting) {
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    };
    // The first two cases contain themselves, so a walk following the alias would not end. The
    // last puts a mapping inside 32 sequences, which shows that mappings count towards the depth
    // as sequences do.
    const std::vector<Case> cases = {
        {"alias of its own sequence", "&x [*x]", "aliases are not allowed"},
        {"alias of its own mapping", "&m {k: *m}", "aliases are not allowed"},
        {"alias of a section", "locations: &l {data-path: d}\nupload: *l\n", "aliases are not allowed"},
        {"alias of a scalar", "a: &v 1\nb: *v\n", "aliases are not allowed"},
        {"alias fan-out", AliasFanOut(41), "aliases are not allowed"},
        {"33 levels", Nested(33), "nested deeper than 32 levels"},
        {"a mapping 33 levels deep", std::string(32, '[') + "{a: b}" + std::string(32, ']'),
         "nested deeper than 32 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            YamlUtils::LoadYaml(c.text);
            ADD_FAILURE() << "loaded";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

// An anchor alone is accepted; it is the alias that gets refused. Together with the 33-level cases
// above, this fixes the limit from both sides.
TEST(YamlLoad, AnchorsWithoutAliasesAndNestingToTheLimitLoad) {
    const auto anchored = YamlUtils::LoadYaml("text: &t {word: &w hello}\n");
    EXPECT_EQ(anchored->GetString("text", "word"), "hello");
    // The root and the section are two of the 32 levels.
    const auto nested = YamlUtils::LoadYaml("text: {list: " + Nested(30) + "}\n");
    // A missing key would give false too, so the point is that the load and this lookup complete
    // without throwing.
    EXPECT_FALSE(nested->IsNull("text", "list"));
}

}  // namespace
