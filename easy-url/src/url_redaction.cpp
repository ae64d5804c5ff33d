#include <algorithm>

#include "easy-url/easy_url.h"
#include "url_scheme.h"

namespace EasyUrl {

std::string RedactUrl(const std::string& text) {
    size_t start = SchemePartLength(text);
    if (start > 0) {
        while (start < text.size() && text[start] == '/') {
            ++start;
        }
    }
    // A password may hold '/', '?' or '#' (the text then does not parse as a URL): where the
    // user information ends is not known, so everything up to the last '@' goes.
    const size_t at = text.find_last_of('@');

    std::string redacted;
    if (at != std::string::npos && at >= start) {
        redacted = text.substr(0, start) + "***" + text.substr(at);
    } else {
        redacted = text;
    }
    const bool cut = redacted.size() > MAX_URL_LENGTH;
    if (cut) {
        redacted.resize(MAX_URL_LENGTH);
    }
    std::replace_if(
        redacted.begin(), redacted.end(),
        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    return cut ? redacted + "..." : redacted;
}

}  // namespace EasyUrl
