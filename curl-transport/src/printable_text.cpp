/*
 * Makes a text fit for one log line by blanking control characters and trimming the end.
 */
#include "printable_text.h"

#include <algorithm>

namespace CurlTransport {

std::string PrintableText(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; },
        ' ');
    // If only blanks are left, npos + 1 is 0 and the whole text goes.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace CurlTransport
