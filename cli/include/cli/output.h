#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <json/json.h>

#include "cli/command.h"
#include "cli/issue.h"
#include "cli/task_batch.h"

namespace QuarantineCtl {

// "quarantinectl: TEXT" on standard error, TEXT escaped (EscapedText) into one line; printed
// even with --quiet.
void PrintError(const std::string& text);
// "quarantinectl: ITEM: STATUS-NAME: message".
void PrintIssue(const std::string& item, const Issue& issue);
// A note for the user on standard error; nothing with --quiet.
void PrintNote(const GlobalOptions& options, const std::string& text);

// One JSON line with --json, else `text` as it is; nothing with --quiet.
void PrintResult(const GlobalOptions& options, const Json::Value& json, const std::string& text);

// Progress of long work on standard error: on a terminal one line redrawn in place, at most
// ten times a second and cut to the terminal's width; elsewhere nothing, unless --progress asks
// for a whole line at every tenth; never with --quiet.
class ProgressDisplay {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The least time between two redraws on a terminal.
    static constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

    // `clock` tells the time for the rate, the time left and the redraws.
    explicit ProgressDisplay(const GlobalOptions& options, Clock clock = &std::chrono::steady_clock::now);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // "<verb>: 42% 1.0 MiB of 2.4 MiB, 3.1 MiB/s, 12s left, 3 of 7 files, <item>"; on a
    // terminal a redraw that comes too soon after the last is kept for the next or for End.
    void Show(const std::string& verb, const BatchProgress& progress);
    // Draws the last progress if it was kept back, and ends a line shown in place.
    void End();

private:
    std::string Line(const std::string& verb, const BatchProgress& progress) const;
    void Draw(const std::string& verb, const BatchProgress& progress);

    Clock clock_;
    bool terminal_ = false;
    bool lines_ = false;
    unsigned columns_ = 0;
    bool shown_ = false;
    unsigned lastTenth_ = 11;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point drawn_;
    // The progress kept back, made into a line only when drawn: most reports are never drawn.
    std::optional<std::pair<std::string, BatchProgress>> pending_;
};

}  // namespace QuarantineCtl
