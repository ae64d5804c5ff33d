/*
 * Formats, replaces, trims and splits text, with each function returning its result as new
 * strings. FormatString may need several passes to find a large enough buffer, and throws when
 * formatting keeps failing. The Split defined here collects into a vector what the iterator
 * overload produces.
 */
#include "common/string_utils.h"

#include <cstdarg>
#include <cstdio>

#include "common/error.h"

namespace Common {

namespace {

constexpr size_t kFirstBufferSize = 128;
// A formatter that keeps failing with ever larger buffers rejects its arguments; stop
// doubling long before memory runs out.
constexpr size_t kMaxBufferSize = 1024 * 1024;

}  // namespace

std::string FormatString(const char* format, ...) {
    std::string buffer(kFirstBufferSize, '\0');
    for (;;) {
        va_list args;
        // The argument list is started anew on each pass, because vsnprintf uses it up.
        va_start(args, format);
        const int needed = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        // Strictly less, since the terminating zero needs room: a text of 128 characters does not
        // fit 128 bytes and is retried with 129.
        if (needed >= 0 && static_cast<size_t>(needed) < buffer.size()) {
            buffer.resize(static_cast<size_t>(needed));
            return buffer;
        }
        const size_t next = needed >= 0 ? static_cast<size_t>(needed) + 1 : buffer.size() * 2;
        // The limit applies to blind doubling only; a length that vsnprintf reported is used as it
        // is.
        if (needed < 0 && next > kMaxBufferSize) {
            throw COMMON_LOGIC_ERROR(std::string("Failed to format text: ") + format);
        }
        buffer.assign(next, '\0');
    }
}

std::string ReplaceAll(std::string text, std::string_view pattern, std::string_view replacement) {
    if (pattern.empty()) {
        return text;
    }
    // The search resumes after the inserted text, so a replacement containing the pattern is not
    // replaced again: "a" to "aa" turns "aa" into "aaaa".
    for (auto pos = text.find(pattern); pos != std::string::npos;
         pos = text.find(pattern, pos + replacement.size())) {
        text.replace(pos, pattern.size(), replacement);
    }
    return text;
}

std::string StripString(std::string_view text) {
    constexpr std::string_view kWhitespace = "\t\n\r ";
    const auto begin = text.find_first_not_of(kWhitespace);
    if (begin == std::string_view::npos) {
        return {};
    }
    const auto end = text.find_last_not_of(kWhitespace);
    return std::string(text.substr(begin, end - begin + 1));
}

std::vector<std::string> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    Split(text, separators, std::back_inserter(pieces));
    return pieces;
}

}  // namespace Common
