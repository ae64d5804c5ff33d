#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace EasyUrl {

// Scheme numbers of ParsedUrl::scheme and ParseOptions::scheme.
constexpr int32_t SCHEME_NONE = 0;
constexpr int32_t SCHEME_HTTP = 1;
constexpr int32_t SCHEME_HTTPS = 2;

// Longer texts are refused. The authority (user information, host and port) is matched by
// std::regex, whose matcher recurses per character, so it has a bound of its own that keeps
// the stack a parse needs small: about 256 KiB, under 1 MiB with AddressSanitizer.
constexpr size_t MAX_URL_LENGTH = 4096;
constexpr size_t MAX_AUTHORITY_LENGTH = 512;

struct ParseOptions {
    // When the URL names no port: the port override, else 80 for http and 443 for https.
    bool defaultPort = false;
    // When the URL has no scheme: `scheme` below (1 http, 2 https).
    bool defaultScheme = false;
    int32_t scheme = SCHEME_NONE;
    // 0 means none.
    uint16_t portOverride = 0;
};

// The invalid result has every number 0 and every string empty; a valid one always has a
// host, so an empty `base` tells the invalid result apart.
struct ParsedUrl {
    int32_t scheme = SCHEME_NONE;
    // Host name or bracketed IPv6 address, as written.
    std::string host;
    // The port in effect (standard ports included); 0 when none.
    uint16_t port = 0;
    // Path, query and fragment.
    std::string path;
    std::string user;
    std::string password;
    // Scheme prefix and host.
    std::string origin;
    // Scheme prefix, user information, host and a port written in the URL or overridden.
    std::string base;
    // base + path: what is sent. Carries the credentials: log RedactUrl(fullUrl) instead.
    std::string fullUrl;
};

// Parses "[http://|https://][user[:password]@]host[:port][/path][?query][#fragment]". The
// scheme is matched in any case and rebuilt in lower case; any other "scheme:/" text is
// refused, never taken as a host. The user information ends at the first '/', '?' or '#'.
// A non-empty `extraPath` is appended to the path, with "." kept and ".." removing the
// piece before it (climbing above the first piece is refused).
// A text that is not an acceptable URL (a blank or a control character anywhere included)
// gives the invalid result, never an exception; the reason ("URL is longer than 4096
// bytes", ...) goes to `problem` when it is given.
ParsedUrl ParseUrlEx(const std::string& text, const ParseOptions& options, const std::string& extraPath,
                     std::string* problem = nullptr);

// The text fit for a log line or an error message: everything between the scheme's "//" and
// the text's last '@' becomes "***" ("https://***@host/x"; a '@' in the path or query costs
// the text before it, never a password that holds '/', '?' or '#'), control characters
// become '?', and a text longer than
// MAX_URL_LENGTH is cut there and ends with "...". Works on any text, a URL that does not
// parse included.
std::string RedactUrl(const std::string& text);

}  // namespace EasyUrl
