#pragma once

#include <string>
#include <vector>

namespace QuarantineCtl {

// The candidates closest to a mistyped word: those it starts, else those within two edits
// (a letter added, dropped, changed, or two next to each other swapped), the fewest edits
// first; none when no candidate is that close.
std::vector<std::string> ClosestWords(const std::string& word, const std::vector<std::string>& candidates);

// "'list'", "'list' or 'restore'", "'a', 'b' or 'c'".
std::string QuotedChoice(const std::vector<std::string>& words);

}  // namespace QuarantineCtl
