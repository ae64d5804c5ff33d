/*
 * Turns what libcurl reports to its debug callback into single log lines. A block is split at
 * newlines, trimmed, stripped of credential values, made printable and passed to the transfer's
 * own debug log.
 */
#include "debug_lines.h"

#include <strings.h>

#include "curl-transport/transport_client.h"
#include "printable_text.h"
#include "transport_context.h"

namespace CurlTransport {

namespace {

// Null for the remaining types, such as body and TLS data, which keeps them out of the log.
const char* Prefix(curl_infotype type) {
    switch (type) {
        case CURLINFO_TEXT:
            return "== Info: ";
        case CURLINFO_HEADER_IN:
            return "<= Recv header: ";
        case CURLINFO_HEADER_OUT:
            return "=> Send header: ";
        default:
            return nullptr;
    }
}

// Headers whose value is a secret: the name stays, the value is left out.
std::string WithoutCredentials(const std::string& line) {
    static const char* const secret[] = {"authorization:", "proxy-authorization:", "cookie:", "set-cookie:"};
    for (const char* name : secret) {
        const size_t length = std::char_traits<char>::length(name);
        // Header names are matched in any case: "Cookie: a=1" becomes "Cookie: ***", with the
        // sender's spelling kept.
        if (line.size() >= length && strncasecmp(line.c_str(), name, length) == 0) {
            return line.substr(0, length) + " ***";
        }
    }
    return line;
}

}  // namespace

std::vector<std::string> DebugLines(curl_infotype type, const char* data, size_t size) {
    std::vector<std::string> lines;
    const char* prefix = Prefix(type);
    if (!prefix) {
        return lines;
    }
    // An outgoing header block comes as one text: each of its lines is logged alone.
    const std::string text(data, size);
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        // The newline stays with its line; a last line without one ends at the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(begin, end - begin);
        begin = end;
        // Trailing colons go too, so "Accept:\r\n" is logged as "Accept". The blank line that
        // closes a header block has nothing left and is dropped, unless it holds a colon.
        const size_t last = line.find_last_not_of("\t\n\r :");
        if (last != std::string::npos) {
            lines.push_back(prefix + PrintableText(WithoutCredentials(line.substr(0, last + 1))));
        } else if (line.find(':') != std::string::npos) {
            lines.push_back(prefix + PrintableText(line));
        }
    }
    return lines;
}

// `context` must point to the CurlTransportContext itself, since the cast from void* checks
// nothing. Exceptions stop here because they must not unwind through libcurl's C code.
int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void* context) {
    try {
        for (const std::string& line : DebugLines(type, data, size)) {
            static_cast<const CurlTransportContext*>(context)->DebugLog(LOG_DEBUG, line);
        }
    } catch (const std::exception&) {
        // A debug line is not worth failing the transfer.
    }
    return 0;
}

}  // namespace CurlTransport
