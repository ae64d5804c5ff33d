/*
 * Asks the add-on's cleanset cache whether a file was restored from quarantine and prints the
 * answer. AddCleansetCommand has CLI11 fill one shared Options, which Run reads once parsing is
 * done. Run computes a SHA-256 when no digest was given, then makes a single query with the path
 * and the digests it has.
 */
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/file_digest.h"
#include "cli/output.h"
#include "cli/text_format.h"

namespace QuarantineCtl {
namespace {

struct Options {
    std::string path;
    std::optional<std::string> md5;
    std::optional<std::string> sha1;
    std::optional<std::string> sha256;
};

const char* OrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

int Run(Session& session, const Options& options) {
    std::optional<std::string> sha256 = options.sha256;
    // One given digest of any kind is enough to skip reading the file, so the question can also be
    // asked about a path that is no longer readable. With none given, an unreadable file ends the
    // command before the cache is asked.
    if (!options.md5 && !options.sha1 && !sha256) {
        try {
            sha256 = FileSha256(options.path);
        } catch (const std::runtime_error& unread) {
            PrintError(std::string(unread.what()) + "; give its digest with --md5, --sha1 or --sha256");
            return EXIT_SOME_FAILED;
        }
    }
    // The request holds bare pointers into options and the local sha256, so both must outlive the
    // call below. A digest that was not given goes as null.
    const _QuarantineCleansetRequest request{options.path.c_str(), OrNull(options.md5), OrNull(options.sha1),
                                             OrNull(sha256)};
    const int32_t answer = session.cleanset.is_file_restored_from_quarantine(&session.cleanset, &request);
    Json::Value result(Json::objectValue);
    result["path"] = options.path;
    // 1 becomes true, 0 becomes false and any other answer becomes null, so a script can tell "not
    // restored" from "could not be told".
    result["restored"] = answer == 1 ? Json::Value(true) : answer == 0 ? Json::Value(false) : Json::Value();
    if (answer != 0 && answer != 1) {
        PrintError(options.path + ": no answer (the cleanset cache could not be read, or a digest is malformed)");
        PrintResult(session.options, result, std::string());
        return EXIT_SOME_FAILED;
    }
    PrintResult(session.options, result,
                EscapedText(options.path) +
                    (answer == 1 ? ": restored from quarantine, not quarantined again for now\n"
                                 : ": not restored from quarantine\n"));
    return EXIT_ALL_DONE;
}

}  // namespace

void AddCleansetCommand(CommandSet& commands) {
    CLI::App* cleanset = commands.Add("cleanset", "Ask the cleanset cache about restored files", {});
    cleanset->require_subcommand(1);
    // CLI11 writes into these fields by reference at parse time, after this function has returned;
    // the copy of the pointer held by the callback keeps them alive until then.
    auto options = std::make_shared<Options>();
    CLI::App* check = commands.Add("check", "Whether the file was restored and must not be quarantined again (without a digest given, "
                                   "the file's SHA-256 is computed)",
                                   [options](Session& session) { return Run(session, *options); }, cleanset);
    check->add_option("PATH", options->path, "the file's full path")->required();
    check->add_option("--md5", options->md5, "its MD5 digest (hexadecimal)");
    check->add_option("--sha1", options->sha1, "its SHA-1 digest (hexadecimal)");
    check->add_option("--sha256", options->sha256, "its SHA-256 digest (hexadecimal)");
}

}  // namespace QuarantineCtl
