/*
 * Splits a URL into its parts and builds it again in one normal form. The public function wraps a
 * chain of steps that each return false with a reason: limits and forbidden characters, scheme,
 * authority, port, path, then defaults. The order matters: the length checks come before the
 * regex, and the rule that user information needs a scheme is applied before a default scheme is
 * filled in. Results are written into one ParsedUrl along the way, and the wrapper drops it when a
 * step fails, so callers never see a half-filled one.
 */
#include "easy-url/easy_url.h"

#include <algorithm>
#include <regex>
#include <vector>

#include "url_scheme.h"

namespace EasyUrl {

namespace {

// The authority, between the scheme prefix and the first '/', '?' or '#': optional user
// information (user, ':', password, '@'), then the host (a name, or an IPv6 literal in
// brackets), an optional ':' and port digits. Only this part goes through the regex matcher.
const std::regex& AuthorityGrammar() {
    // Group 2 is the user, 3 the password, 4 the host and 5 the port digits: "u:p@h:81" gives "u",
    // "p", "h" and "81". Neither user nor password can hold a ':' or '@'. Compiled once, on first
    // use.
    static const std::regex grammar("(([^:@]*):?([^:@]*)@|)([^:@\\[\\]]+|\\[[0-9A-Fa-f:.]+\\]):?([0-9]*)",
                                    std::regex::ECMAScript);
    return grammar;
}

// Returns false in every case, so that a caller can report and leave in one statement; `problem`
// may be null.
bool Fail(std::string* problem, const char* reason) {
    if (problem) {
        *problem = reason;
    }
    return false;
}

bool HasControlCharacter(const std::string& text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would be refused as control characters.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// `text` must hold at least `length` characters. Both ends have to match: a `lower` that is
// shorter stops the loop at its NUL, and one that is longer fails the last test. Only ASCII
// letters are folded, whatever the locale.
bool EqualsIgnoringCase(const std::string& text, size_t length, const char* lower) {
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (lower[i] == '\0' || (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != lower[i]) {
            return false;
        }
    }
    return lower[length] == '\0';
}

// Scheme of a leading "http://" or "https://" in any case, and its length; false for any
// other "name:/" start.
bool ReadScheme(const std::string& text, int32_t& scheme, size_t& length, std::string* problem) {
    scheme = SCHEME_NONE;
    length = 0;
    // The length takes in the ':', as the comparisons below show; 0 means that the text has no
    // scheme, which is no error here.
    const size_t name = SchemePartLength(text);
    if (name == 0) {
        return true;
    }
    if (EqualsIgnoringCase(text, name, "http:")) {
        scheme = SCHEME_HTTP;
    } else if (EqualsIgnoringCase(text, name, "https:")) {
        scheme = SCHEME_HTTPS;
    } else {
        return Fail(problem, "URL scheme is not http or https");
    }
    if (text.compare(name, 2, "//") != 0) {
        return Fail(problem, "URL scheme is not followed by \"//\"");
    }
    length = name + 2;
    return true;
}

// No digits and 0 both mean no port.
bool ReadPort(const std::string& digits, uint16_t& port, std::string* problem) {
    uint32_t value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<uint32_t>(digit - '0');
        // Tested after each digit, so `value` is at most 65535 * 10 + 9 = 655359 and cannot
        // overflow, however many digits there are.
        if (value > 65535) {
            return Fail(problem, "URL port is above 65535");
        }
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// Puts both texts through one list of pieces, so a ".." in `extra` can remove a piece of `path`:
// "/a/b" and "../c" give "/a/c". Empty pieces are dropped, so "/a//b/" and "c" give "/a/b/c". When
// nothing is kept the result is empty, not "/".
bool JoinPath(const std::string& path, const std::string& extra, std::string& joined, std::string* problem) {
    std::vector<std::string> kept;
    for (const std::string* text : {&path, &extra}) {
        size_t begin = 0;
        while (begin < text->size()) {
            // find gives npos for the last piece, and min turns that into the end of the text.
            const size_t end = std::min(text->find('/', begin), text->size());
            if (end > begin) {
                const std::string piece = text->substr(begin, end - begin);
                if (piece != "..") {
                    kept.push_back(piece);
                } else if (kept.empty()) {
                    return Fail(problem, "URL path climbs above its root");
                } else {
                    kept.pop_back();
                }
            }
            begin = end + 1;
        }
    }
    joined.clear();
    for (const std::string& piece : kept) {
        joined += "/" + piece;
    }
    return true;
}

const char* Prefix(int32_t scheme) {
    return scheme == SCHEME_HTTP ? "http://" : scheme == SCHEME_HTTPS ? "https://" : "";
}

bool Parse(const std::string& text, const ParseOptions& options, const std::string& extraPath,
           ParsedUrl& url, std::string* problem) {
    if (text.empty()) {
        return Fail(problem, "URL is empty");
    }
    if (text.size() + extraPath.size() > MAX_URL_LENGTH) {
        return Fail(problem, "URL is longer than 4096 bytes");
    }
    if (HasControlCharacter(text) || HasControlCharacter(extraPath)) {
        return Fail(problem, "URL contains a control character");
    }
    // A leading blank would otherwise make " https" a host name.
    if (text.find(' ') != std::string::npos || extraPath.find(' ') != std::string::npos) {
        return Fail(problem, "URL contains a blank");
    }
    size_t prefixLength = 0;
    if (!ReadScheme(text, url.scheme, prefixLength, problem)) {
        return false;
    }
    const std::string rest = text.substr(prefixLength);
    const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    if (authorityEnd > MAX_AUTHORITY_LENGTH) {
        return Fail(problem, "URL authority is longer than 512 bytes");
    }
    const std::string authority = rest.substr(0, authorityEnd);
    std::smatch groups;
    if (!std::regex_match(authority, groups, AuthorityGrammar())) {
        return Fail(problem, "URL does not have the form [scheme://][user[:password]@]host[:port][/path]");
    }
    url.user = groups[2];
    url.password = groups[3];
    url.host = groups[4];
    // Checked while the scheme is still the written one, so "u@h" is refused even when a default
    // scheme is set.
    if (url.scheme == SCHEME_NONE && (!url.user.empty() || !url.password.empty())) {
        return Fail(problem, "URL has user information but no scheme");
    }
    if (url.user.empty() && !url.password.empty()) {
        return Fail(problem, "URL has a password but no user");
    }
    if (!ReadPort(groups[5], url.port, problem)) {
        return false;
    }
    // A written ":0" counts as no port: it can be replaced by a default and does not appear in the
    // rebuilt URL.
    const bool portWritten = url.port != 0;
    url.path = rest.substr(authorityEnd);
    // Without an extra path the text's own path stays as written, with its ".." and double
    // slashes; joining would normalize it.
    if (!extraPath.empty() && !JoinPath(rest.substr(authorityEnd), extraPath, url.path, problem)) {
        return false;
    }

    if (url.scheme == SCHEME_NONE && options.defaultScheme) {
        url.scheme = options.scheme;
    }
    bool writePort = portWritten;
    // The scheme is compared again because options.scheme may hold another number, for which there
    // is no standard port and no prefix.
    if ((url.scheme == SCHEME_HTTP || url.scheme == SCHEME_HTTPS) && !portWritten && options.defaultPort) {
        if (options.portOverride != 0) {
            url.port = options.portOverride;
            writePort = true;
        } else {
            url.port = url.scheme == SCHEME_HTTP ? 80 : 443;
        }
    }

    const std::string prefix = Prefix(url.scheme);
    url.origin = prefix + url.host;
    url.base = prefix + url.user;
    if (!url.password.empty()) {
        url.base += ":" + url.password;
    }
    if (!url.user.empty()) {
        url.base += "@";
    }
    url.base += url.host;
    if (writePort) {
        url.base += ":" + std::to_string(url.port);
    }
    url.fullUrl = url.base + url.path;
    return true;
}

}  // namespace

ParsedUrl ParseUrlEx(const std::string& text, const ParseOptions& options, const std::string& extraPath,
                     std::string* problem) {
    ParsedUrl url;
    if (!Parse(text, options, extraPath, url, problem)) {
        // A new object, because `url` may already hold the scheme, user or host of the refused
        // text.
        return ParsedUrl();
    }
    if (problem) {
        // Clears a reason left by an earlier call, so an empty `problem` means success even when
        // the caller reuses the string.
        problem->clear();
    }
    return url;
}

}  // namespace EasyUrl
