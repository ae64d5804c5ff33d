// The widths of the client's terminals in a request: optional, so that either side may be older.
#include <gtest/gtest.h>

#include <string>

#include "cli/service_protocol.h"

namespace {

using QuarantineCtl::DecodeRequest;

TEST(ServiceProtocolTest, RequestsCarryTheClientsTerminalWidths) {
    // The two widths differ on purpose: if encoding or decoding swapped them, 132 and 80 would
    // come back exchanged and the checks below would fail.
    const QuarantineCtl::ServiceRequest sent{{"list", "--limit", "5"}, true, 132, 80};
    const QuarantineCtl::ServiceRequest back = DecodeRequest(QuarantineCtl::EncodeRequest(sent));
    EXPECT_EQ(back.words, sent.words);
    EXPECT_TRUE(back.terminal);
    EXPECT_EQ(back.errColumns, 132u);
    EXPECT_EQ(back.outColumns, 80u);

    // A width that is missing, negative, fractional, a string or null decodes to 0, and one above
    // MAX_SERVICE_COLUMNS is cut to it, so 4294967295 must neither wrap nor be dropped.
    const struct {
        const char* line;
        unsigned err, out;
    } cases[] = {
        {R"({"words":[],"terminal":true})", 0, 0},  // a client from before the widths
        {R"({"words":[],"err_columns":100,"out_columns":0})", 100, 0},
        {R"({"words":[],"err_columns":4294967295,"out_columns":99999})", QuarantineCtl::MAX_SERVICE_COLUMNS,
         QuarantineCtl::MAX_SERVICE_COLUMNS},
        {R"({"words":[],"err_columns":-5,"out_columns":"80"})", 0, 0},
        {R"({"words":[],"err_columns":1.5,"out_columns":null})", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A malformed width must not make the whole request fail: an exception here would end the
        // test.
        const QuarantineCtl::ServiceRequest request = DecodeRequest(c.line);
        EXPECT_EQ(request.errColumns, c.err);
        EXPECT_EQ(request.outColumns, c.out);
    }
}

}  // namespace
