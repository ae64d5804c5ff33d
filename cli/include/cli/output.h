#pragma once

#include <chrono>
#include <string>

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

// Progress of long work on standard error: on a terminal one line redrawn in place; elsewhere
// nothing, unless --progress asks for a line at every tenth; never with --quiet.
class ProgressDisplay {
public:
    explicit ProgressDisplay(const GlobalOptions& options);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // "<verb>: 42% 1.0 MiB of 2.4 MiB, 3.1 MiB/s, <item>"
    void Show(const std::string& verb, const BatchProgress& progress);
    // Ends a line shown in place.
    void End();

private:
    bool terminal_ = false;
    bool lines_ = false;
    bool shown_ = false;
    unsigned lastTenth_ = 11;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace QuarantineCtl
