#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The human forms of the tool's output; the JSON output keeps the raw values.
namespace QuarantineCtl {

// Control characters (C0, DEL and C1), the backslash and bytes that are not UTF-8 escaped
// ("\n", "\t", "\\", "\xNN" for each byte), so that a name can neither break the lines nor
// drive the terminal, and shows its bytes; everything else as it is.
std::string EscapedText(const std::string& text);

// Whether every byte of the text is part of a well-formed UTF-8 sequence.
bool IsUtf8(const std::string& text);

// Seconds since 1970 as local time in ISO 8601 with its offset: "2026-12-24T22:10:05+01:00".
std::string LocalIsoTime(int64_t seconds);
// The same to the minute and without the offset, for a narrow table: "2026-12-24 22:10".
std::string LocalShortTime(int64_t seconds);

// The columns the text takes on a terminal: one for each UTF-8 character (the escaped form of
// EscapedText has no control characters left).
size_t DisplayWidth(const std::string& text);
// The text in at most `width` columns: its start and its end with "…" between them, where the
// end of a path (the file's name) and its start (where it is) both tell.
std::string MiddleShortened(const std::string& text, size_t width);
// Lines longer than `width` broken at blanks; a broken line goes on under the column where its
// text starts after a run of two blanks (the description of an option), else under its indent.
std::string WrappedText(const std::string& text, size_t width);

// "12s", "3m05s", "2h07m": a time left.
std::string ShortDuration(uint64_t seconds);

// "512 B", "1.5 KiB", "20.0 MiB", ...
std::string HumanSize(uint64_t bytes);

// "30d", "12h", "90m", "3600s": the largest unit that gives a whole number, and the days,
// hours, minutes or seconds of that form accepted back by ParseDuration.
std::string FormatDuration(uint64_t seconds);
// Seconds of "<digits><d|h|m|s>"; none for any other text (bare digits too: the unit is never
// guessed) or a value above `max`.
std::optional<uint64_t> ParseDuration(const std::string& text, uint64_t max);

// One "name: value" line for each pair, the values aligned.
std::string KeyValueLines(const std::vector<std::pair<std::string, std::string>>& lines);

// Rows under a header, each column as wide as its widest cell, separated by two blanks; the
// last column is not padded. With a `width` (0: none), the `shrinkable` columns, the first
// named first, are narrowed (down to their header) until a line fits, their cells shortened in
// the middle; a line still too wide is cut at the width.
std::string AlignedTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                         size_t width = 0, const std::vector<size_t>& shrinkable = {});

}  // namespace QuarantineCtl
