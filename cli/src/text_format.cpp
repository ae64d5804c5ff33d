#include "cli/text_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "common/str_conv.h"

namespace QuarantineCtl {
namespace {

struct Unit {
    char suffix;
    uint64_t seconds;
};

constexpr Unit UNITS[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};

// The well-formed UTF-8 sequence that starts at `at`: its length, 0 when the byte there starts
// none (NextRune would give it as a replacement character), and its code point.
size_t Utf8SequenceAt(const std::string& text, size_t at, uint32_t& codePoint) {
    size_t length = 1;
    Common::NextRune(text.data() + at, text.size() - at, length, codePoint);
    return codePoint == 0xFFFD && text.compare(at, 3, "\xEF\xBF\xBD") != 0 ? 0 : length;
}

// C0 and C1 control characters and DEL: a terminal acts on them.
bool IsControl(uint32_t codePoint) { return codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0); }

}  // namespace

std::string EscapedText(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        uint32_t codePoint = 0;
        const size_t length = Utf8SequenceAt(text, at, codePoint);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (length == 0 || IsControl(codePoint)) {
            // Each byte, so that a control character's encoding shows as what it is.
            for (size_t byte = at; byte < at + std::max<size_t>(length, 1); ++byte) {
                char escaped[5];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[byte]));
                out += escaped;
            }
        } else {
            out.append(text, at, length);
        }
        at += std::max<size_t>(length, 1);
    }
    return out;
}

bool IsUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        uint32_t codePoint = 0;
        const size_t length = Utf8SequenceAt(text, at, codePoint);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string LocalIsoTime(int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (!::localtime_r(&time, &local)) {
        return std::to_string(seconds);
    }
    char text[64];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string formatted(text, length);
    // "+0100" becomes "+01:00", the extended form that goes with the rest.
    if (formatted.size() >= 5) {
        formatted.insert(formatted.size() - 2, ":");
    }
    return formatted;
}

std::string HumanSize(uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0]) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string FormatDuration(uint64_t seconds) {
    for (const Unit& unit : UNITS) {
        if (seconds != 0 && seconds % unit.seconds == 0) {
            return std::to_string(seconds / unit.seconds) + unit.suffix;
        }
    }
    return "0s";
}

std::optional<uint64_t> ParseDuration(const std::string& text, uint64_t max) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || digits > 19 || text.size() != digits + 1) {
        return std::nullopt;
    }
    const auto unit = std::find_if(std::begin(UNITS), std::end(UNITS),
                                   [&](const Unit& candidate) { return candidate.suffix == text.back(); });
    if (unit == std::end(UNITS)) {
        return std::nullopt;
    }
    const uint64_t multiplier = unit->seconds;
    const uint64_t count = std::stoull(text.substr(0, digits));
    if (count > max / multiplier) {
        return std::nullopt;
    }
    return count * multiplier;
}

std::string KeyValueLines(const std::vector<std::pair<std::string, std::string>>& lines) {
    size_t width = 0;
    for (const auto& line : lines) {
        width = std::max(width, line.first.size());
    }
    std::string text;
    for (const auto& [name, value] : lines) {
        text += name + ":" + std::string(width - name.size() + 1, ' ') + value + "\n";
    }
    return text;
}

std::string AlignedTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths(header.size(), 0);
    const auto measure = [&widths](const std::vector<std::string>& row) {
        for (size_t column = 0; column < row.size() && column < widths.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    };
    measure(header);
    for (const auto& row : rows) {
        measure(row);
    }
    const auto line = [&widths](const std::vector<std::string>& row) {
        std::string text;
        for (size_t column = 0; column < row.size() && column < widths.size(); ++column) {
            text += row[column];
            if (column + 1 < row.size()) {
                text += std::string(widths[column] - row[column].size() + 2, ' ');
            }
        }
        return text + "\n";
    };
    std::string text = line(header);
    for (const auto& row : rows) {
        text += line(row);
    }
    return text;
}

}  // namespace QuarantineCtl
