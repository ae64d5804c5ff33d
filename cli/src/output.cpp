#include "cli/output.h"

#include "cli/output_sink.h"
#include "cli/text_format.h"
#include "json-utils/json_utils.h"

namespace QuarantineCtl {
namespace {

constexpr char PROGRAM[] = "quarantinectl";

}  // namespace

// Names, words and the add-on's messages go into these lines as they came: escaped here, so that
// none can split a line or drive the terminal.
void PrintError(const std::string& text) {
    CurrentOutput().Err(std::string(PROGRAM) + ": " + EscapedText(text) + "\n");
}

void PrintIssue(const std::string& item, const Issue& issue) { PrintError(item + ": " + DescribeIssue(issue)); }

void PrintNote(const GlobalOptions& options, const std::string& text) {
    if (!options.quiet) {
        PrintError(text);
    }
}

void PrintResult(const GlobalOptions& options, const Json::Value& json, const std::string& text) {
    if (options.quiet) {
        return;
    }
    CurrentOutput().Out(options.json ? JsonUtils::ToCompactString(json) + "\n" : text);
}

ProgressDisplay::ProgressDisplay(const GlobalOptions& options)
    : start_(std::chrono::steady_clock::now()) {
    if (options.quiet) {
        return;
    }
    terminal_ = CurrentOutput().ErrIsTerminal();
    lines_ = !terminal_ && options.progress;
}

ProgressDisplay::~ProgressDisplay() { End(); }

void ProgressDisplay::Show(const std::string& verb, const BatchProgress& progress) {
    if (!terminal_ && !lines_) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string line = EscapedText(verb) + ": " + std::to_string(progress.percent) + "%";
    if (progress.bytesTotal != 0) {
        line += " " + HumanSize(progress.bytesDone) + " of " + HumanSize(progress.bytesTotal);
        if (seconds > 0.05) {
            line += ", " + HumanSize(static_cast<uint64_t>(static_cast<double>(progress.bytesDone) / seconds)) + "/s";
        }
    }
    if (progress.total > 1) {
        line += ", " + std::to_string(progress.finished) + "/" + std::to_string(progress.total) + " done";
    }
    if (!progress.item.empty()) {
        line += ", " + EscapedText(progress.item);
    }
    if (terminal_) {
        CurrentOutput().Err("\r" + line + "\033[K");
        shown_ = true;
    } else if (progress.percent / 10 != lastTenth_) {
        lastTenth_ = progress.percent / 10;
        CurrentOutput().Err(line + "\n");
    }
}

void ProgressDisplay::End() {
    if (shown_) {
        CurrentOutput().Err("\n");
        shown_ = false;
    }
}

}  // namespace QuarantineCtl
