#pragma once

// Runs the quarantinectl program as a user would and collects what it printed.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string Quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs quarantinectl with `arguments` in the environment changed by `environment` (arguments of
// env(1)).
inline ToolRun RunToolIn(const std::string& environment, const std::vector<std::string>& arguments) {
    TestSupport::TempDir scratch;
    std::string command = "env " + environment + " " + QT_QUARANTINECTL;
    for (const std::string& argument : arguments) {
        command += " " + Quoted(argument);
    }
    command += " 2>" + Quoted(scratch / "stderr") + " </dev/null";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "popen";
        return run;
    }
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        run.out.append(chunk, got);
    }
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = E2e::ReadFile(scratch / "stderr");
    return run;
}

// Its state directory named by QUARANTINE_HOME.
inline ToolRun RunTool(const std::string& home, const std::vector<std::string>& arguments) {
    return RunToolIn("QUARANTINE_HOME=" + Quoted(home), arguments);
}

using E2e::JsonLines;

inline bool Contains(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

}  // namespace
