#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace Common {

// printf-style formatting into a string. Throws Common::Error when the formatter rejects
// its arguments (for example a wide string that has no multibyte form).
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces every non-overlapping occurrence of `pattern`, left to right, continuing after
// each inserted replacement (so a replacement is never rescanned). An empty pattern leaves
// the text unchanged.
std::string ReplaceAll(std::string text, std::string_view pattern, std::string_view replacement);

// Removes leading and trailing tabs, line feeds, carriage returns and blanks.
std::string StripString(std::string_view text);

// Hands every non-empty piece between separator characters to `out`, in order.
template <typename OutputIt>
OutputIt Split(std::string_view text, std::string_view separators, OutputIt out) {
    std::string_view::size_type begin = 0;
    while (begin < text.size()) {
        const auto end = std::min(text.find_first_of(separators, begin), text.size());
        if (end > begin) {
            *out++ = std::string(text.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return out;
}

std::vector<std::string> Split(std::string_view text, std::string_view separators);

}  // namespace Common
