#include "minicmn/json_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
        minicmn_DataFree(stream_);
        objects_.clear();
        ASSERT_EQ(minicmn_CreateJsonStream(Collect, &objects_, &stream_), 0);
        Write(c.input);
        EXPECT_EQ(objects_, c.objects) << c.input;
    }
}

TEST_F(JsonStreamTest, ObjectMayArriveInPieces) {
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
    minicmn_DataModelIncRef(&stream->header);
    minicmn_DataFree(stream);
    minicmn_WriteInJsonStream(stream, "{}", 2);
    EXPECT_EQ(objects, (std::vector<std::string>{"{}"}));
    minicmn_DataFree(stream);
}

}  // namespace
