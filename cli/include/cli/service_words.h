#pragma once

#include <optional>
#include <string>
#include <vector>

namespace QuarantineCtl {

// The options that name a list of paths to read, and how it is separated.
inline constexpr char FROM_FILE_OPTION[] = "--from-file";
inline constexpr char NULL_OPTION[] = "--null";
inline constexpr char NULL_SHORT_OPTION[] = "-0";

// A command's words as a client sends them to the service, whose working directory and standard
// input are not the person's: every path made full, and a list of paths taken out, for the
// client to read and send its paths in batches after `words`.
struct ServiceWords {
    std::vector<std::string> words;
    std::optional<std::string> list;  // the list's name as given ("-" for standard input)
    bool nulSeparated = false;
};

// From the words of a command line the tool parsed. Throws std::runtime_error for a path that
// can't be made full.
ServiceWords PrepareServiceWords(const std::vector<std::string>& words);

// `words` with the paths after them as positional words.
std::vector<std::string> WithPaths(const std::vector<std::string>& words, const std::vector<std::string>& paths);

}  // namespace QuarantineCtl
