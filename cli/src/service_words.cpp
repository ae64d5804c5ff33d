/*
 * Rewrites a command line into words for the service. The words are parsed once, then walked again
 * with the same parser, which tells subcommands, options with values and path arguments apart.
 * Path values go through FullPathOf, while the options behind the list and nulSeparated fields are
 * taken out of the words. WithPaths appends further paths to a word list.
 */
#include "cli/service_words.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "cli/path_argument.h"
#include "cli/tool_command_line.h"

namespace QuarantineCtl {
namespace {

// The one positional of the parser when its values are paths.
CLI::Option* PathPositional(CLI::App& app) {
    // A positional that also has a dashed name is not counted. With two or more positionals the
    // result is null and the words stay as typed.
    const std::vector<CLI::Option*> positionals =
        app.get_options([](const CLI::Option* option) { return !option->nonpositional(); });
    return positionals.size() == 1 && IsPathOption(*positionals.front()) ? positionals.front() : nullptr;
}

// The parsed subcommand of `app` named `word`.
CLI::App* ChosenSubcommand(CLI::App& app, const std::string& word) {
    for (CLI::App* sub : app.get_subcommands()) {
        if (sub->check_name(word)) {
            return sub;
        }
    }
    return nullptr;
}

bool TakesValue(const CLI::Option& option) { return option.get_items_expected_max() > 0; }

// A parser's walk over the words, the way the parser reads them: options with their values,
// subcommands, positionals.
class WordScan {
public:
    WordScan(CLI::App& app, const std::vector<std::string>& words) : app_(&app), words_(words) {}

    ServiceWords Run() {
        ServiceWords result;
        bool positionalOnly = false;
        for (size_t index = 0; index < words_.size(); ++index) {
            const std::string& word = words_[index];
            if (positionalOnly || word == "-" || word.empty() || word[0] != '-') {
                if (!positionalOnly) {
                    // A subcommand word switches the walk to that subcommand's own options and
                    // positionals. After "--" the same word is plain data.
                    if (CLI::App* sub = ChosenSubcommand(*app_, word)) {
                        app_ = sub;
                        result.words.push_back(word);
                        continue;
                    }
                }
                CLI::Option* positional = PathPositional(*app_);
                result.words.push_back(positional ? FullPathOf(word) : word);
                continue;
            }
            if (word == "--") {
                positionalOnly = true;
                result.words.push_back(word);
                continue;
            }
            const size_t equals = word.find('=');
            const bool longOption = word.compare(0, 2, "--") == 0;
            // A short option is named by its first two characters: "-tDIR" is looked up as "-t",
            // "--to=DIR" as "--to".
            const std::string name = longOption ? word.substr(0, equals) : word.substr(0, 2);
            CLI::Option* option = app_->get_option_no_throw(name);
            if (name == NULL_OPTION || name == NULL_SHORT_OPTION) {
                result.nulSeparated = true;
                continue;
            }
            if (!option || !TakesValue(*option)) {
                result.words.push_back(word);
                continue;
            }
            // The value in the word ("--to=DIR", "-tDIR") or the next word.
            const size_t valueStart = longOption ? (equals == std::string::npos ? word.size() : equals + 1) : 2;
            std::string value;
            // An equals sign settles it even with nothing behind it: "--to=" has an empty value
            // and must not take the next word.
            if (valueStart < word.size() || (longOption && equals != std::string::npos)) {
                value = word.substr(valueStart);
            } else if (index + 1 < words_.size()) {
                value = words_[++index];
            }
            if (name == FROM_FILE_OPTION) {
                result.list = value;
                continue;
            }
            // Name and value leave as two words, so "--to=DIR" comes out as "--to" and the path.
            result.words.push_back(name);
            result.words.push_back(IsPathOption(*option) ? FullPathOf(value) : value);
        }
        return result;
    }

private:
    CLI::App* app_;
    const std::vector<std::string>& words_;
};

}  // namespace

ServiceWords PrepareServiceWords(const std::vector<std::string>& words) {
    ToolCommandLine commandLine;
    // get_subcommands() lists only what a parse has seen, so this has to run before the scan.
    commandLine.Parse(words);
    return WordScan(commandLine.Parser(), words).Run();
}

std::vector<std::string> WithPaths(const std::vector<std::string>& words, const std::vector<std::string>& paths) {
    std::vector<std::string> all = words;
    // Without "--" in front, a path such as "-x" would be read as an option. An existing one is
    // reused, since WordScan would take a second one for a positional.
    if (std::find(all.begin(), all.end(), "--") == all.end()) {
        all.push_back("--");
    }
    all.insert(all.end(), paths.begin(), paths.end());
    return all;
}

}  // namespace QuarantineCtl
