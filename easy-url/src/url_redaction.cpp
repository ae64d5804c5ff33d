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
    const size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const size_t at = end > start ? text.find_last_of('@', end - 1) : std::string::npos;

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
