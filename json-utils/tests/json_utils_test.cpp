/*
 * Checks the JSON helpers through their results and the exact text of their errors. ThrownText
 * runs a lambda and returns the message it threw, or "no error", so one comparison covers both the
 * failure and its wording. The member tests share a fixture whose parser is built anew for each
 * test from one sample object.
 */
#include "json-utils/json_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "common/error.h"
#include "testsupport/thrown_error.h"

namespace {

using TestSupport::ThrownText;

// Keys come out sorted, not in insertion order: "list" precedes "name" although it was added
// later.
TEST(ToCompactStringTest, OneLineWithoutLineEnd) {
    EXPECT_EQ(JsonUtils::ToCompactString(Json::Value(Json::objectValue)), "{}");
    Json::Value value;
    value["name"] = "a b";
    value["list"].append(1);
    value["list"].append(true);
    value["nested"]["x"] = Json::Value();
    EXPECT_EQ(JsonUtils::ToCompactString(value), R"({"list":[1,true],"name":"a b","nested":{"x":null}})");
    // The line feed here belongs to the string, so it is written as an escape before the closing
    // quote and must survive the stripping.
    EXPECT_EQ(JsonUtils::ToCompactString(Json::Value("trailing \n")), R"("trailing \n")");
}

// The array and the bare string are valid JSON and fail only at the object check; the unclosed
// brace and the empty text already fail in the reader.
TEST(JsonParserTest, RejectsTextThatIsNotAnObject) {
    EXPECT_EQ(ThrownText([] { JsonUtils::JsonParser("request", "[1, 2]"); }),
              "Bad format of request, json is not an object");
    EXPECT_EQ(ThrownText([] { JsonUtils::JsonParser("request", "\"text\""); }),
              "Bad format of request, json is not an object");
    EXPECT_EQ(ThrownText([] { JsonUtils::JsonParser("request", "{"); }),
              "Bad format of request, invalid json");
    EXPECT_EQ(ThrownText([] { JsonUtils::JsonParser("request", ""); }),
              "Bad format of request, invalid json");
}

// jsoncpp throws its own exception past its nesting limit of 1,000 levels.
TEST(JsonParserTest, NestingBeyondTheReadersLimitIsInvalidJson) {
    // The outer object counts as a level too: 999 arrays make 1,000 levels, which is still
    // accepted, and 1,000 arrays make 1,001.
    const auto nested = [](size_t arrays) {
        return "{\"a\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
    };
    EXPECT_EQ(ThrownText([&] { JsonUtils::JsonParser("request", nested(999)); }), "no error");
    EXPECT_EQ(ThrownText([&] { JsonUtils::JsonParser("request", nested(1000)); }),
              "Bad format of request, invalid json");
    // The limit is hit long before the end of the text, so the missing closing brackets play no
    // part.
    EXPECT_EQ(ThrownText([&] { JsonUtils::JsonParser("request", std::string(100000, '[')); }),
              "Bad format of request, invalid json");
}

class JsonParserMembersTest : public ::testing::Test {
protected:
    // "big" is the largest 64-bit unsigned value and "negative" lies just below the allowed range,
    // so the two probe both ends of AsUint64.
    JsonUtils::JsonParser parser_{"meta.json", R"({
        "file": "/tmp/a.txt", "size": 5, "big": 18446744073709551615, "negative": -1,
        "flag": true, "nothing": null,
        "inner": {"threat": "EICAR", "deeper": {"n": 1}}
    })"};
};

TEST_F(JsonParserMembersTest, TypedMembers) {
    EXPECT_EQ(parser_.AsString("file"), "/tmp/a.txt");
    EXPECT_EQ(parser_.AsUint64("size"), 5u);
    EXPECT_EQ(parser_.AsUint64("big"), UINT64_MAX);
    EXPECT_TRUE(parser_.AsBool("flag"));
    EXPECT_TRUE(parser_.IsNull("nothing"));
    EXPECT_FALSE(parser_.IsNull("file"));
    // A member holding null still counts as present.
    EXPECT_TRUE(parser_.HasMember("nothing"));
    EXPECT_FALSE(parser_.HasMember("missing"));
    // What jsoncpp converts to an unsigned number is accepted.
    EXPECT_EQ(parser_.AsUint64("nothing"), 0u);
    EXPECT_EQ(parser_.AsUint64("flag"), 1u);
}

// AsString and AsBool do not convert: the number 5 is refused as a string and as a boolean,
// although jsoncpp itself could convert it.
TEST_F(JsonParserMembersTest, WrongTypesAndMissingMembers) {
    const JsonUtils::JsonParser& p = parser_;
    EXPECT_EQ(ThrownText([&] { p.AsString("size"); }),
              "Bad format of meta.json, member 'size' is not a string");
    EXPECT_EQ(ThrownText([&] { p.AsUint64("negative"); }),
              "Bad format of meta.json, member 'negative' is not an unsigned number");
    EXPECT_EQ(ThrownText([&] { p.AsUint64("file"); }),
              "Bad format of meta.json, member 'file' is not an unsigned number");
    EXPECT_EQ(ThrownText([&] { p.AsBool("size"); }),
              "Bad format of meta.json, member 'size' is not a boolean value");
    EXPECT_EQ(ThrownText([&] { p["file"]; }), "Bad format of meta.json, json member 'file' is not an object");
    // Each lambda has a type of its own; the unary plus turns them into plain function pointers of
    // one type, which the braced list needs. IsNull is among them because a missing member is an
    // error, not a null.
    for (auto access : {+[](const JsonUtils::JsonParser& q) { q.AsString("missing"); },
                        +[](const JsonUtils::JsonParser& q) { q.AsUint64("missing"); },
                        +[](const JsonUtils::JsonParser& q) { q.AsBool("missing"); },
                        +[](const JsonUtils::JsonParser& q) { q.IsNull("missing"); },
                        +[](const JsonUtils::JsonParser& q) { q["missing"]; }}) {
        EXPECT_EQ(ThrownText([&] { access(p); }), "Bad format of meta.json, no member 'missing'");
    }
}

TEST_F(JsonParserMembersTest, NestedParserNamesMembersWithItsPath) {
    const JsonUtils::JsonParser inner = parser_["inner"];
    EXPECT_EQ(inner.AsString("threat"), "EICAR");
    // The nested parser's text holds only its own object, again with sorted keys.
    EXPECT_EQ(inner.ParserSubjectToCompactString(), R"({"deeper":{"n":1},"threat":"EICAR"})");
    EXPECT_EQ(ThrownText([&] { inner.AsString("missing"); }),
              "Bad format of meta.json, no member '/inner/missing'");
    EXPECT_EQ(ThrownText([&] { inner.AsBool("threat"); }),
              "Bad format of meta.json, member '/inner/threat' is not a boolean value");
    EXPECT_EQ(inner["deeper"].AsUint64("n"), 1u);
}

// GetRoot returns by value, so editing the result leaves the parser as it was. A copied parser
// gives the same text as its source.
TEST_F(JsonParserMembersTest, ChildIsACopy) {
    Json::Value root = parser_.GetRoot();
    root["file"] = "changed";
    EXPECT_EQ(parser_.AsString("file"), "/tmp/a.txt");
    JsonUtils::JsonParser copy = parser_;
    EXPECT_EQ(copy.ParserSubjectToCompactString(), parser_.ParserSubjectToCompactString());
}

}  // namespace
