/*
 * Finds the commands a mistyped word may have meant and phrases them as a choice. ClosestWords
 * first looks for names that the word begins, and falls back to counting edits when there are
 * none. Letters are compared exactly, so case matters.
 */
#include "cli/word_suggestion.h"

#include <algorithm>
#include <vector>

namespace QuarantineCtl {
namespace {

constexpr size_t MAX_EDITS = 2;

// Edits from one word to the other, a swap of two neighbours counting as one.
size_t Edits(const std::string& from, const std::string& to) {
    // d[i][j] is the number of edits between the first i letters of `from` and the first j of
    // `to`. Row and column 0 stand for the empty word, reached by i removals or j insertions.
    std::vector<std::vector<size_t>> d(from.size() + 1, std::vector<size_t>(to.size() + 1));
    for (size_t i = 0; i <= from.size(); ++i) {
        d[i][0] = i;
    }
    for (size_t j = 0; j <= to.size(); ++j) {
        d[0][j] = j;
    }
    for (size_t i = 1; i <= from.size(); ++i) {
        for (size_t j = 1; j <= to.size(); ++j) {
            const size_t change = from[i - 1] == to[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            // The last two letters are swapped: "lsit" to "list" costs 1 here, where two changes
            // would cost 2.
            if (i > 1 && j > 1 && from[i - 1] == to[j - 2] && from[i - 2] == to[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[from.size()][to.size()];
}

}  // namespace

std::vector<std::string> ClosestWords(const std::string& word, const std::vector<std::string>& candidates) {
    std::vector<std::string> starting;
    for (const std::string& candidate : candidates) {
        // A longer candidate is required, so the word itself is never suggested. "pol" finds
        // "policy" here, though it is three edits away.
        if (!word.empty() && candidate.size() > word.size() && candidate.compare(0, word.size(), word) == 0) {
            starting.push_back(candidate);
        }
    }
    if (!starting.empty()) {
        return starting;
    }
    // A short word is within two edits of every short command: fewer edits than letters.
    const size_t limit = std::min(MAX_EDITS, word.size() > 1 ? word.size() - 1 : 0);
    // One above the limit, so the first candidate within it becomes the best. The limit is 0 for
    // one letter, 1 for two and 2 from three on: "ls" doesn't suggest "list", which is two edits
    // away.
    size_t best = limit + 1;
    std::vector<std::string> closest;
    for (const std::string& candidate : candidates) {
        const size_t edits = Edits(word, candidate);
        if (edits == 0 || edits > limit || edits > best) {
            continue;
        }
        // A closer candidate drops those found before; equally close ones are kept in the order of
        // `candidates`.
        if (edits < best) {
            best = edits;
            closest.clear();
        }
        closest.push_back(candidate);
    }
    return closest;
}

// Three words give "'a', 'b' or 'c'", one gives "'a'", and none an empty text.
std::string QuotedChoice(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + ("'" + words[i] + "'");
    }
    return text;
}

}  // namespace QuarantineCtl
