/*
 * Checks the transport's text helpers directly, with no client and no network: the debug lines
 * made from libcurl's trace data, the shortened copy of a response body, the content type test and
 * the choice of retriable error codes. Most checks run from tables, and SCOPED_TRACE names the
 * failing input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "curl-transport/transport_client.h"
#include "debug_lines.h"
#include "text_writer.h"

namespace {

TEST(DebugLines, KindsTrimmingCredentialsAndHeaderBlocks) {
    // An empty list means that nothing is logged, as for payload data. One header block gives one
    // line per header, credentials are masked whatever the case of the header name, and the escape
    // byte in X-Odd comes out as a blank.
    const struct {
        curl_infotype type;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {CURLINFO_TEXT, "Connected to host\n", {"== Info: Connected to host"}},
        {CURLINFO_HEADER_IN, "Content-Type: text/plain\r\n", {"<= Recv header: Content-Type: text/plain"}},
        {CURLINFO_HEADER_IN, "X-Empty:  \t\r\n", {"<= Recv header: X-Empty"}},
        {CURLINFO_HEADER_IN, "\r\n", {}},
        {CURLINFO_TEXT, " \t ", {}},
        {CURLINFO_TEXT, "", {}},
        // Only blanks and a ':': logged as it came.
        {CURLINFO_TEXT, " :", {"== Info:  :"}},
        {CURLINFO_HEADER_OUT,
         "POST /u HTTP/1.1\r\nHost: h\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\nCookie: id=1\r\n\r\n",
         {"=> Send header: POST /u HTTP/1.1", "=> Send header: Host: h", "=> Send header: Authorization: ***",
          "=> Send header: Cookie: ***"}},
        {CURLINFO_HEADER_IN, "set-cookie: s=2; Path=/\r\n", {"<= Recv header: set-cookie: ***"}},
        {CURLINFO_HEADER_IN, "proxy-authorization: x\r\n", {"<= Recv header: proxy-authorization: ***"}},
        {CURLINFO_HEADER_IN, "X-Odd: a\x1b[31mb\r\n", {"<= Recv header: X-Odd: a [31mb"}},
        {CURLINFO_DATA_IN, "body bytes", {}},
        {CURLINFO_DATA_OUT, "body bytes", {}},
        {CURLINFO_SSL_DATA_IN, "tls", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CurlTransport::DebugLines(c.type, c.text.data(), c.text.size()), c.lines);
    }
}

// The limit counts bytes, not characters. With a limit of 8, "abcdef" and "g" take 7 bytes and the
// two-byte 'é' would end at 9, so it is dropped whole and "..." marks the cut.
TEST(TextWriter, KeepsTheStartOfTheBodyWithoutSplittingACharacter) {
    CurlTransport::TextWriter short_(16);
    short_.Write("not found\r\n", 11);
    EXPECT_EQ(short_.Text(), "not found");

    CurlTransport::TextWriter cut(8);
    cut.Write("abcdef", 6);
    cut.Write("g\xc3\xa9h", 4);  // the 'é' would end past the limit
    // One byte would still fit, but text after a cut must not be joined to the text before it.
    cut.Write("more", 4);
    EXPECT_EQ(cut.Text(), "abcdefg...");
}

TEST(IsContentTypeHTML, OnlyAnExactPieceCounts) {
    // The ';' separates pieces, which may come in any order. The match is case-sensitive, and a
    // blank before text/html spoils it.
    const std::pair<const char*, bool> cases[] = {
        {"text/html", true},
        {"text/html;charset=utf-8", true},
        {"text/html; charset=utf-8", true},
        {"charset=utf-8;text/html", true},
        {"TEXT/HTML", false},
        {" text/html", false},
        {"text/plain", false},
        {"text/htmlx", false},
        {"", false},
    };
    for (const auto& [type, html] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(CurlTransport::IsContentTypeHTML(type), html);
    }
}

TEST(IsRetriableNetworkError, ExactlyTheNetworkCodes) {
    for (int32_t code = -1; code < 100; ++code) {
        SCOPED_TRACE(code);
        // These are libcurl's codes for a failed name lookup, connect, timeout, send and receive.
        // The loop also covers 0 (success) and -1, which must not count as retriable.
        const bool network = code == 6 || code == 7 || code == 28 || code == 55 || code == 56;
        EXPECT_EQ(CurlTransport::IsRetriableNetworkError(code), network);
    }
}

}  // namespace
