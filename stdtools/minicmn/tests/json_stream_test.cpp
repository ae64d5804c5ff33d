/*
 * Tests a splitter that takes bytes in pieces of any size and hands each complete top-level JSON
 * object to a callback. It follows brace depth, strings and escapes, and that state has to survive
 * from one write to the next. The callbacks copy what they get into vectors passed as the user
 * pointer, and the tests compare those. Further tests cover shared ownership and a size limit with
 * a callback of its own.
 */
#include "minicmn/json_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

// Copies by the given length and keeps nothing of the pointer, so the text need only be valid
// during the call.
int Collect(const char* text, size_t length, void* user) {
    static_cast<std::vector<std::string>*>(user)->emplace_back(text, length);
    return 0;
}

class JsonStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(minicmn_CreateJsonStream(Collect, &objects_, &stream_), 0); }
    void TearDown() override { minicmn_DataFree(stream_); }

    void Write(const std::string& bytes) { minicmn_WriteInJsonStream(stream_, bytes.data(), bytes.size()); }

    minicmn_JsonStream* stream_ = nullptr;
    std::vector<std::string> objects_;
};

// Braces inside strings do not count, and an escaped quote does not end a string, while in "a\\"
// the second backslash is itself escaped and the quote does end it. Closing braces outside an
// object are skipped. The content is not checked as JSON, so {x} passes as an object.
TEST_F(JsonStreamTest, SplitsTopLevelObjects) {
    struct Case {
        std::string input;
        std::vector<std::string> objects;
    } cases[] = {
        {R"({"a":1}{"b":2})", {R"({"a":1})", R"({"b":2})"}},
        {R"([{"a":1}, {"b":[2,3]}])", {R"({"a":1})", R"({"b":[2,3]})"}},
        {R"({"a":{"b":{"c":{}}}})", {R"({"a":{"b":{"c":{}}}})"}},
        {R"({"s":"}"} )", {R"({"s":"}"})"}},
        {R"({"s":"{"} )", {R"({"s":"{"})"}},
        {R"({"s":"a\"}b"})", {R"({"s":"a\"}b"})"}},
        {R"({"s":"a\\"})", {R"({"s":"a\\"})"}},
        {R"({"s\"}":1})", {R"({"s\"}":1})"}},
        // Quotes outside objects start no string.
        {"  42 \"{x}\" null {\"k\":true}\n", {"{x}", "{\"k\":true}"}},
        {"}}} {\"a\":1}", {"{\"a\":1}"}},
        {"no objects here", {}},
    };
    for (const auto& c : cases) {
        // Replaces the splitter from SetUp or from the previous row, so no depth or string state
        // carries over; TearDown releases the last one.
        minicmn_DataFree(stream_);
        objects_.clear();
        ASSERT_EQ(minicmn_CreateJsonStream(Collect, &objects_, &stream_), 0);
        Write(c.input);
        EXPECT_EQ(objects_, c.objects) << c.input;
    }
}

TEST_F(JsonStreamTest, ObjectMayArriveInPieces) {
    // The piece ends on a backslash, so the quote that opens the next piece is escaped and the
    // brace after it is still inside the string. Forgetting the escape between writes would end
    // the string too early.
    Write(R"({"file":"/tmp/a", "note":"x\)");
    EXPECT_TRUE(objects_.empty());
    Write(R"("}", "n":{"m":1)");
    EXPECT_TRUE(objects_.empty());
    Write(R"(}} {"b")");
    ASSERT_EQ(objects_.size(), 1u);
    EXPECT_EQ(objects_[0], R"({"file":"/tmp/a", "note":"x\"}", "n":{"m":1}})");
    Write(":2}");
    ASSERT_EQ(objects_.size(), 2u);
    EXPECT_EQ(objects_[1], R"({"b":2})");
}

TEST_F(JsonStreamTest, ByteByByteGivesTheSameObjects) {
    const std::string input = R"(x{"a":"\\"}y{"b":{"c":"}{\""}})";
    for (char c : input) Write(std::string(1, c));
    EXPECT_EQ(objects_, (std::vector<std::string>{R"({"a":"\\"})", R"({"b":{"c":"}{\""}})"}));
}

TEST_F(JsonStreamTest, UnfinishedObjectIsDroppedOnRelease) {
    // Two braces are opened and one is closed, so the depth is still 1 and nothing is reported.
    Write(R"({"a":{"b":1})");
    EXPECT_TRUE(objects_.empty());
    // TearDown releases the splitter with collected text; the leak check watches it.
}

TEST(JsonStream, CreationNeedsCallbackAndOut) {
    minicmn_JsonStream* stream = nullptr;
    EXPECT_EQ(minicmn_CreateJsonStream(nullptr, nullptr, &stream), -1);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(minicmn_CreateJsonStream(Collect, nullptr, nullptr), -1);
}

TEST(JsonStream, SharedReferenceKeepsItAlive) {
    std::vector<std::string> objects;
    minicmn_JsonStream* stream = nullptr;
    ASSERT_EQ(minicmn_CreateJsonStream(Collect, &objects, &stream), 0);
    // Raises the count to 2, so the first release leaves the splitter working and the second one
    // frees it.
    minicmn_DataModelIncRef(&stream->header);
    minicmn_DataFree(stream);
    minicmn_WriteInJsonStream(stream, "{}", 2);
    EXPECT_EQ(objects, (std::vector<std::string>{"{}"}));
    minicmn_DataFree(stream);
}

}  // namespace

namespace {

struct Limited {
    std::vector<std::string> objects;
    // Holds the beginning of each oversized object together with its full length.
    std::vector<std::pair<std::string, size_t>> oversized;
};

int CollectLimited(const char* text, size_t length, void* user) {
    static_cast<Limited*>(user)->objects.emplace_back(text, length);
    return 0;
}

int CollectOversized(const char* text, size_t length, void* user) {
    static_cast<Limited*>(user)->oversized.emplace_back(text, length);
    return 0;
}

}  // namespace

TEST(JsonStream, ObjectsBeyondTheLimitAreReportedNotCollected) {
    // The object has 312 bytes: 9 before the run of a's, 300 in it and 3 after. The brace inside
    // the string means that strings must still be followed once the limit is passed, or the object
    // would seem to end two bytes early.
    const std::string big = "{\"file\":\"" + std::string(300, 'a') + "}\"}";
    const std::string input = "[{\"a\":1}," + big + ",{\"b\":\"" + std::string(92, 'b') + "\"},{\"c\":3}]";
    // The whole input at once, single bytes and pieces of seven must give the same result,
    // wherever the limit falls within a piece.
    for (size_t piece : {input.size(), size_t{1}, size_t{7}}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        Limited seen;
        minicmn_JsonStream* stream = nullptr;
        ASSERT_EQ(minicmn_CreateJsonStream(CollectLimited, &seen, &stream), 0);
        minicmn_SetJsonStreamObjectLimit(stream, 100, CollectOversized);
        for (size_t at = 0; at < input.size(); at += piece) {
            minicmn_WriteInJsonStream(stream, input.data() + at, std::min(piece, input.size() - at));
        }
        // The object of exactly 100 bytes still counts; the limit is on what one object keeps.
        EXPECT_EQ(seen.objects, (std::vector<std::string>{"{\"a\":1}", "{\"b\":\"" + std::string(92, 'b') + "\"}",
                                                          "{\"c\":3}"}));
        ASSERT_EQ(seen.oversized.size(), 1u);
        // Only the first 64 bytes are passed on, here the 9 opening bytes and 55 a's, while the
        // length is that of the whole object.
        EXPECT_EQ(seen.oversized[0].first, big.substr(0, 64));
        EXPECT_EQ(seen.oversized[0].second, big.size());
        EXPECT_LE(sdsalloc(stream->text), 1024u) << "the oversized object was kept";
        minicmn_DataFree(stream);
    }
}
