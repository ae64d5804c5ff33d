#include "cli/output.h"

#include <utility>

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

ProgressDisplay::ProgressDisplay(const GlobalOptions& options, Clock clock)
    : clock_(std::move(clock)), start_(clock_()) {
    if (options.quiet) {
        return;
    }
    columns_ = CurrentOutput().ErrColumns();
    terminal_ = columns_ != 0;
    lines_ = !terminal_ && options.progress;
}

ProgressDisplay::~ProgressDisplay() { End(); }

std::string ProgressDisplay::Line(const std::string& verb, const BatchProgress& progress) const {
    const double seconds = std::chrono::duration<double>(clock_() - start_).count();
    std::string line = EscapedText(verb) + ": " + std::to_string(progress.percent) + "%";
    if (progress.bytesTotal != 0) {
        line += " " + HumanSize(progress.bytesDone) + " of " + HumanSize(progress.bytesTotal);
        if (seconds > 0.05 && progress.bytesDone != 0) {
            const double rate = static_cast<double>(progress.bytesDone) / seconds;
            line += ", " + HumanSize(static_cast<uint64_t>(rate)) + "/s";
            if (progress.bytesDone < progress.bytesTotal) {
                line += ", " +
                        ShortDuration(static_cast<uint64_t>(
                            static_cast<double>(progress.bytesTotal - progress.bytesDone) / rate + 0.5)) +
                        " left";
            }
        }
    }
    if (progress.total > 1) {
        line += ", " + std::to_string(progress.finished) + " of " + std::to_string(progress.total) + " done";
    }
    if (!progress.item.empty()) {
        const std::string item = EscapedText(progress.item);
        if (terminal_) {
            // One column short of the width: a line that fills the last column wraps on some
            // terminals, and then "\r" no longer returns to its start.
            const size_t room = columns_ - 1;
            const size_t used = DisplayWidth(line) + 2;
            line += ", " + MiddleShortened(item, room > used ? room - used : 0);
        } else {
            line += ", " + item;
        }
    }
    return terminal_ ? MiddleShortened(line, columns_ - 1) : line;
}

void ProgressDisplay::Draw(const std::string& line) {
    CurrentOutput().Err("\r" + line + "\033[K");
    shown_ = true;
    drawn_ = clock_();
    pending_.clear();
}

void ProgressDisplay::Show(const std::string& verb, const BatchProgress& progress) {
    if (terminal_) {
        const std::string line = Line(verb, progress);
        if (!shown_ || clock_() - drawn_ >= REDRAW_INTERVAL) {
            Draw(line);
        } else {
            pending_ = line;
        }
    } else if (lines_ && progress.percent / 10 != lastTenth_) {
        lastTenth_ = progress.percent / 10;
        CurrentOutput().Err(Line(verb, progress) + "\n");
    }
}

void ProgressDisplay::End() {
    if (!pending_.empty()) {
        Draw(pending_);
    }
    if (shown_) {
        CurrentOutput().Err("\n");
        shown_ = false;
    }
}

}  // namespace QuarantineCtl
