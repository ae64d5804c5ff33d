#include "cli/output.h"

#include <algorithm>
#include <utility>
#include <vector>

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
    const std::string line = std::string(PROGRAM) + ": " + EscapedText(text) + "\n";
    // On a terminal, at its width and between words; elsewhere one line per message, for scripts.
    const unsigned columns = CurrentOutput().ErrColumns();
    CurrentOutput().Err(columns != 0 ? WrappedText(line, columns) : line);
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
    // Only the JSON form gets a newline here; a plain text must bring its own.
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
    // The parts after the bytes, in their order on the line, each with its rank: on a narrow
    // terminal the lower ranks give way to the item.
    struct Part {
        int rank;
        std::string text;
    };
    std::vector<Part> parts;
    if (progress.bytesTotal != 0) {
        line += " " + HumanSize(progress.bytesDone) + " of " + HumanSize(progress.bytesTotal);
        if (seconds > 0.05 && progress.bytesDone != 0) {
            const double rate = static_cast<double>(progress.bytesDone) / seconds;
            parts.push_back({2, ", " + HumanSize(static_cast<uint64_t>(rate)) + "/s"});
            if (progress.bytesDone < progress.bytesTotal) {
                const double left = static_cast<double>(progress.bytesTotal - progress.bytesDone) / rate;
                parts.push_back({1, ", " + ShortDuration(static_cast<uint64_t>(left + 0.5)) + " left"});
            }
        }
    }
    if (progress.total > 1) {
        parts.push_back(
            {0, ", " + std::to_string(progress.finished) + " of " + std::to_string(progress.total) + " done"});
    }
    const std::string item = progress.item.empty() ? std::string() : ", " + EscapedText(progress.item);
    if (!terminal_) {
        for (const Part& part : parts) {
            line += part.text;
        }
        return line + item;
    }
    // One column short of the width: a line that fills the last column wraps on some
    // terminals, and then "\r" no longer returns to its start.
    const size_t room = columns_ - 1;
    // The item keeps at least a fifth of the line, or all of it when shorter.
    size_t used = DisplayWidth(line) +
                  (item.empty() ? 0 : 2 + std::min(DisplayWidth(item) - 2, std::max<size_t>(room / 5, 16)));
    std::vector<bool> kept(parts.size(), false);
    for (int rank = 0; rank <= 2; ++rank) {
        for (size_t index = 0; index < parts.size(); ++index) {
            if (parts[index].rank == rank && used + DisplayWidth(parts[index].text) <= room) {
                kept[index] = true;
                used += DisplayWidth(parts[index].text);
            }
        }
    }
    for (size_t index = 0; index < parts.size(); ++index) {
        if (kept[index]) {
            line += parts[index].text;
        }
    }
    const size_t width = DisplayWidth(line);
    // A few characters of a path tell nothing.
    constexpr size_t LEAST_ITEM = 8;
    if (!item.empty() && width + 2 + LEAST_ITEM <= room) {
        line += ", " + MiddleShortened(item.substr(2), room - width - 2);
    }
    return MiddleShortened(line, room);
}

void ProgressDisplay::Draw(const std::string& verb, const BatchProgress& progress) {
    CurrentOutput().Err("\r" + Line(verb, progress) + "\033[K");
    shown_ = true;
    drawn_ = clock_();
    pending_.reset();
}

void ProgressDisplay::Show(const std::string& verb, const BatchProgress& progress) {
    if (terminal_) {
        if (!shown_ || clock_() - drawn_ >= REDRAW_INTERVAL) {
            Draw(verb, progress);
        } else {
            pending_.emplace(verb, progress);
        }
    } else if (lines_ && progress.percent / 10 != lastTenth_) {
        lastTenth_ = progress.percent / 10;
        CurrentOutput().Err(Line(verb, progress) + "\n");
    }
}

void ProgressDisplay::End() {
    if (pending_) {
        // A copy: drawing clears what is kept.
        const std::pair<std::string, BatchProgress> last = *pending_;
        Draw(last.first, last.second);
    }
    if (shown_) {
        CurrentOutput().Err("\n");
        shown_ = false;
    }
}

}  // namespace QuarantineCtl
