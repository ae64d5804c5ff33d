#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "testsupport/temp_dir.h"

namespace {

struct HostRun {
    int status;
    std::string output;
};

HostRun RunHost(const std::string& arguments) {
    const std::string command = std::string(QT_HOST_PROGRAM) + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return {-1, ""};
    }
    std::string output;
    char chunk[256];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        output.append(chunk, got);
    }
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(QuarantineHostTest, PrintsEveryStepOfTheLifecycle) {
    TestSupport::TempDir dir;
    std::ofstream(dir / "host.conf") << "[quarantine]\nactive = 1\ndebug = 1\n[paths]\nlogdir = "
                                     << dir.Path() << "\n";
    const HostRun run =
        RunHost("--addon " QT_ADDON_PATH " --config " + dir / "host.conf" + " --log " + dir / "host.log");
    // Initialization cannot succeed while the add-on has no backend.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "load: 0\n"
              "request interfaces: 0\n"
              "initialize: 1\n"
              "model status 1: 0\n"
              "pre-stop: 0\n"
              "stop: 0\n"
              "destroy: 0\n"
              "release check: 0\n");
    std::ifstream log(dir / "host.log");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_NE(line.find("ERROR   [quarantine] Can't initialize the quarantine: no backend is available"),
              std::string::npos)
        << line;
    EXPECT_TRUE(std::ifstream(dir / "quarantine-log.txt").good());
}

TEST(QuarantineHostTest, NothingRunsWithoutItsFiles) {
    EXPECT_EQ(RunHost("--addon /nonexistent/libquarantine.so").status, 2);
    EXPECT_EQ(RunHost("--addon " QT_ADDON_PATH " --config /nonexistent/host.conf").status, 2);
    EXPECT_EQ(RunHost("--unknown").status, 2);
}

}  // namespace
