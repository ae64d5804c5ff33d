/*
 * Formats times, durations, sizes and tables as text for people, and reads durations back. The
 * layout functions share one measure of width, the number of UTF-8 characters as DisplayWidth
 * counts them, and cut text only where a character starts. AlignedTable builds on this: it
 * measures the cells, narrows the columns allowed to shrink, then shortens each cell to its
 * column. No function keeps state between calls.
 */
#include "cli/text_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

#include "common/escaped_text.h"
#include "common/str_conv.h"

namespace QuarantineCtl {
namespace {

struct Unit {
    char suffix;
    uint64_t seconds;
};

// Largest first: FormatDuration takes the first unit that divides evenly, so the order decides its
// result.
constexpr Unit UNITS[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};

// The well-formed UTF-8 sequence that starts at `at`: its length, 0 when the byte there starts
// none (NextRune would give it as a replacement character), and its code point.
size_t Utf8SequenceAt(const std::string& text, size_t at, uint32_t& codePoint) {
    size_t length = 1;
    Common::NextRune(text.data() + at, text.size() - at, length, codePoint);
    // A replacement character really present in the text is well-formed and keeps its length; only
    // one that stands for a bad byte gives 0.
    return codePoint == 0xFFFD && text.compare(at, 3, "\xEF\xBF\xBD") != 0 ? 0 : length;
}

// The text's first characters, at most `width`.
std::string CutToWidth(const std::string& text, size_t width) {
    size_t characters = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        // Stops at the first byte of the character after the last one wanted. With width 2, "añb"
        // is cut at byte 3, which leaves "añ" whole.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && characters++ == width) {
            return text.substr(0, at);
        }
    }
    return text;
}

}  // namespace

std::string EscapedText(const std::string& text) { return Common::EscapeControlCharacters(text); }

bool IsUtf8(const std::string& text) {
    // An empty text passes. Each step skips a whole sequence, so a continuation byte met here is a
    // stray one.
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
    // A time whose year does not fit std::tm cannot be broken down; the plain number of seconds is
    // given instead.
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

std::string LocalShortTime(int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (!::localtime_r(&time, &local)) {
        return std::to_string(seconds);
    }
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
}

// Counts code points, not terminal cells: a wide character and a combining mark count one each.
size_t DisplayWidth(const std::string& text) {
    size_t width = 0;
    for (const char c : text) {
        // Each byte but the continuation bytes of a sequence starts a character.
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return width;
}

std::string MiddleShortened(const std::string& text, size_t width) {
    if (DisplayWidth(text) <= width) {
        return text;
    }
    // The start of each character, so that none is cut.
    std::vector<size_t> starts;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            starts.push_back(at);
        }
    }
    // Has to come before the subtraction below, which would wrap around to a huge number.
    if (width == 0) {
        return std::string();
    }
    const size_t kept = width - 1;
    // The end has the file's name: it gets the larger half.
    const size_t head = kept / 2;
    const size_t tail = kept - head;
    // For "abcdefgh" and width 4, kept is 3, head 1 and tail 2, which gives "a…gh". The text has
    // more characters than `width`, so both indexes stay inside `starts`. With width 1 only the
    // ellipsis is left.
    return text.substr(0, starts[head]) + "\u2026" + (tail == 0 ? "" : text.substr(starts[starts.size() - tail]));
}

// Wraps each line on its own: line breaks already there stay, and the last line gets one only if
// it had one.
std::string WrappedText(const std::string& text, size_t width) {
    std::string out;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        const bool ended = end != std::string::npos;
        std::string line = text.substr(from, (ended ? end : text.size()) - from);
        from = ended ? end + 1 : text.size();
        const size_t indent = line.find_first_not_of(' ');
        // Where the text of an option's or a command's description starts, if on this line.
        size_t hanging = indent == std::string::npos ? 0 : indent;
        // Two blanks after the indent mark the gap before a description. In "  -q  Say less" the
        // gap is at 4 and the description at 6, so with width 40 continuation lines start at
        // column 6. A description starting at half the width or later would leave too little room,
        // and the plain indent is used.
        const size_t gap = line.find("  ", hanging);
        if (gap != std::string::npos) {
            const size_t described = line.find_first_not_of(' ', gap);
            if (described != std::string::npos && described < width / 2) {
                hanging = described;
            }
        }
        std::string prefix;
        while (DisplayWidth(line) > width) {
            // The last blank that ends a piece fitting the width, after the hanging indent.
            const size_t limit = std::min(line.size() - 1, width);
            size_t blank = line.rfind(' ', limit);
            // Goes back to the first blank of a run, so that the finished piece does not end in
            // blanks.
            while (blank != std::string::npos && blank > 0 && line[blank - 1] == ' ') {
                blank = line.rfind(' ', blank - 1);
            }
            // Cutting within the indent would put the same indent back and never shorten the line,
            // so the loop could not end.
            if (blank == std::string::npos || blank <= hanging) {
                break;  // One word longer than the width stays whole.
            }
            out += line.substr(0, blank) + "\n";
            const size_t next = line.find_first_not_of(' ', blank);
            line = std::string(hanging, ' ') + (next == std::string::npos ? "" : line.substr(next));
        }
        out += line;
        if (ended) {
            out += "\n";
        }
    }
    return out;
}

// Shows at most two units and drops the rest without rounding: 60 gives "1m00s", and 3725 gives
// "1h02m" with its 5 seconds left out.
std::string ShortDuration(uint64_t seconds) {
    char text[32];
    if (seconds < 60) {
        std::snprintf(text, sizeof text, "%us", static_cast<unsigned>(seconds));
    } else if (seconds < 3600) {
        std::snprintf(text, sizeof text, "%um%02us", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lluh%02um", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned>(seconds / 60 % 60));
    }
    return text;
}

std::string HumanSize(uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // Units are steps of 1024, with one decimal: 1536 bytes become "1.5 KiB".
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
        // The result is exact, in one unit that ParseDuration can read: 5400 is no whole number of
        // hours, so it becomes "90m". Zero is kept out because every unit divides it and it would
        // come out as "0d".
        if (seconds != 0 && seconds % unit.seconds == 0) {
            return std::to_string(seconds / unit.seconds) + unit.suffix;
        }
    }
    return "0s";
}

// Takes digits and exactly one unit letter: "90m" gives 5400, while "90", "1h30m" and an empty
// text give nothing. `max` is in seconds and is itself allowed.
std::optional<uint64_t> ParseDuration(const std::string& text, uint64_t max) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // Nineteen digits always fit 64 bits, so std::stoull below cannot overflow. Leading zeros
    // count towards the limit.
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
    // Dividing the limit instead of multiplying the count avoids overflow. With max 3600, "60m"
    // passes and "61m" is refused, since 3600 / 60 is 60.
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
        // Padding follows the colon, so values start in one column. Names are measured in bytes
        // here, not in characters.
        text += name + ":" + std::string(width - name.size() + 1, ' ') + value + "\n";
    }
    return text;
}

// The header sets the number of columns: further cells of a row are dropped, and a shorter row
// just ends early. A `width` of 0 means no limit. Columns in `shrinkable` give way in the order
// listed, the first as far as it can before the next is touched.
std::string AlignedTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                         size_t width, const std::vector<size_t>& shrinkable) {
    std::vector<size_t> widths(header.size(), 0);
    const auto measure = [&widths](const std::vector<std::string>& row) {
        for (size_t column = 0; column < row.size() && column < widths.size(); ++column) {
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
        }
    };
    measure(header);
    for (const auto& row : rows) {
        measure(row);
    }
    if (width != 0 && !widths.empty()) {
        // Two blanks separate neighbouring columns, matching the padding added in `line`.
        size_t total = 2 * (widths.size() - 1);
        for (const size_t columnWidth : widths) {
            total += columnWidth;
        }
        for (const size_t column : shrinkable) {
            if (total <= width || column >= widths.size()) {
                continue;
            }
            const size_t least = std::max<size_t>(DisplayWidth(header[column]), 1);
            // A column gives up only what is still needed and keeps room for its header. With
            // widths 10 and 14 the total is 26; for width 20, a second column headed "PATH" could
            // give 10 but loses 6 and ends at 8.
            const size_t cut = std::min(total - width, widths[column] > least ? widths[column] - least : 0);
            widths[column] -= cut;
            total -= cut;
        }
    }
    const auto line = [&widths, width](const std::vector<std::string>& row) {
        std::string text;
        for (size_t column = 0; column < row.size() && column < widths.size(); ++column) {
            const std::string cell = MiddleShortened(row[column], widths[column]);
            text += cell;
            if (column + 1 < row.size()) {
                // The cell was shortened to its column first, so this subtraction cannot go below
                // zero. The row's last cell gets no padding, which avoids trailing blanks.
                text += std::string(widths[column] - DisplayWidth(cell) + 2, ' ');
            }
        }
        // Narrower than the columns that do not give way: the end of the line is cut.
        if (width != 0 && DisplayWidth(text) > width) {
            // One character less than the width leaves room for the ellipsis.
            text = CutToWidth(text, width - 1) + "\u2026";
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
