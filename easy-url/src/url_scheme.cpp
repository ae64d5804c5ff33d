#include "url_scheme.h"

#include <cctype>

namespace EasyUrl {

size_t SchemePartLength(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return 0;
    }
    size_t i = 1;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            break;
        }
        ++i;
    }
    if (i + 1 < text.size() && text[i] == ':' && text[i + 1] == '/') {
        return i + 1;
    }
    return 0;
}

}  // namespace EasyUrl
