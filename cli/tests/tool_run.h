#pragma once

// Runs the quarantinectl program as a user would and collects what it printed.

#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "shell_run.h"
#include "testsupport/temp_dir.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

using E2e::Quoted;

// Runs quarantinectl with `arguments` in the environment changed by `environment` (arguments of
// env(1)).
inline ToolRun RunToolIn(const std::string& environment, const std::vector<std::string>& arguments) {
    TestSupport::TempDir scratch;
    std::string command = "env " + environment + " " + QT_QUARANTINECTL;
    for (const std::string& argument : arguments) {
        command += " " + Quoted(argument);
    }
    command += " 2>" + Quoted(scratch / "stderr") + " </dev/null";
    const E2e::ShellRun shell = E2e::RunShell(command);
    return ToolRun{shell.status, shell.out, E2e::ReadFile(scratch / "stderr")};
}

// Its state directory named by QUARANTINE_HOME.
inline ToolRun RunTool(const std::string& home, const std::vector<std::string>& arguments) {
    return RunToolIn("QUARANTINE_HOME=" + Quoted(home), arguments);
}

using E2e::JsonLines;

inline bool Contains(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

// The "name: value" lines of a record in the text output, the first of each name.
inline std::map<std::string, std::string> TextFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0 && line.find(' ') > colon) {
            const size_t value = line.find_first_not_of(' ', colon + 1);
            fields.emplace(line.substr(0, colon), value == std::string::npos ? "" : line.substr(value));
        }
    }
    return fields;
}

}  // namespace
