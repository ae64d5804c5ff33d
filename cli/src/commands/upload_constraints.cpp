/*
 * Replaces the whole set of sample-upload constraints with what the command line says. The parser
 * rules in AddUploadConstraintsCommand reject contradictory or incomplete combinations, and Run
 * relies on them: it sends every field each time, so a limit that is not repeated is dropped.
 */
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/output.h"
#include "cli/text_format.h"
#include "cli/upload_options.h"

namespace QuarantineCtl {
namespace {

struct Options {
    bool enable = false;
    // Run does not read this; it exists so that the parser can tell an explicit --disable from no
    // choice at all.
    bool disable = false;
    bool nativeOnly = false;
    std::optional<uint64_t> maxSize;
};

int Run(Session& session, const Options& options) {
    // The third field says whether a limit was given and the fourth holds it, so an unset limit
    // (0, 0) differs from a limit of zero bytes (1, 0).
    const _SamplesUploadConfiguration configuration{
        static_cast<uint8_t>(options.enable ? 1 : 0), static_cast<uint8_t>(options.nativeOnly ? 1 : 0),
        static_cast<uint8_t>(options.maxSize ? 1 : 0), options.maxSize.value_or(0)};
    _QuarantineIssue* issue = nullptr;
    session.lower.update_upload_constraints(&session.lower, &configuration, &issue);
    if (const std::optional<Issue> failed = TakeIssue(issue)) {
        PrintIssue("upload-constraints", *failed);
        return EXIT_SOME_FAILED;
    }
    Json::Value result(Json::objectValue);
    result["upload_enabled"] = options.enable;
    result["native_executables_only"] = options.nativeOnly;
    // Null stands for no limit.
    result["max_size"] = options.maxSize ? Json::Value(Json::UInt64(*options.maxSize)) : Json::Value();
    std::string text = options.enable ? "sample upload on" : "sample upload off";
    // Limits are described only when uploads are on; --disable cannot be combined with them.
    if (options.enable) {
        text += options.nativeOnly ? ", native executables only" : ", any file";
        text += options.maxSize ? ", up to " + HumanSize(*options.maxSize) : ", any size";
    }
    PrintResult(session.options, result, text + "\n");
    return EXIT_ALL_DONE;
}

}  // namespace

void AddUploadConstraintsCommand(CommandSet& commands) {
    auto options = std::make_shared<Options>();
    CLI::App* command = commands.Add(
        "upload-constraints",
        "Replace the sample-upload constraints (the add-on keeps them until they are replaced)",
        [options](Session& session) { return Run(session, *options); });
    CLI::Option* enable = command->add_flag("--enable", options->enable, "samples may be uploaded");
    CLI::Option* disable = command->add_flag("--disable", options->disable, "no sample is uploaded");
    enable->excludes(disable);
    command->add_flag("--native-only", options->nativeOnly, "only native executables are uploaded")
        ->excludes(disable);
    // The check runs before the option's function and turns ParseSize's exception into a normal
    // parser message, so by the time the value is stored the same text has already been parsed
    // once without error.
    command
        ->add_option_function<std::string>(
            "--max-size", [options](const std::string& text) { options->maxSize = ParseSize(text); },
            "the largest sample uploaded: bytes, or with k, M or G")
        ->check([](const std::string& text) {
            try {
                ParseSize(text);
                return std::string();
            } catch (const std::invalid_argument& error) {
                return std::string(error.what());
            }
        })
        ->excludes(disable);
    // At least one option; 0 as the upper bound means no maximum.
    command->require_option(1, 0);
    command->callback([command] {
        // The rule above is also met by "--max-size 10M" alone, which would say nothing about on
        // or off, so one of the two switches is demanded here.
        if (command->count("--enable") == 0 && command->count("--disable") == 0) {
            throw CLI::ValidationError("upload-constraints", "needs --enable or --disable");
        }
    });
}

}  // namespace QuarantineCtl
