/*
 * Runs the host program through the shell and compares its exit status and standard output with
 * the expected steps. The tests go from a complete configuration, through one that makes
 * initialization fail, to arguments the host can't start with; the statuses are 0, 1 and 2.
 * Standard error is dropped, so details of what happened are looked up in the log files.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/temp_dir.h"

namespace {

// The status is the program's exit code, or -1 when the pipe could not be opened or the program
// did not exit normally.
struct HostRun {
    int status;
    std::string output;
};

HostRun RunHost(const std::string& arguments) {
    // The shell splits this text, so paths in arguments must hold no spaces or special characters.
    const std::string command = std::string(QT_HOST_PROGRAM) + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return {-1, ""};
    }
    std::string output;
    char chunk[256];
    // Reads to the end of the output before pclose, as closing early could cut off a program that
    // is still writing. The last chunk may be short, so only the bytes received are appended.
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
        output.append(chunk, got);
    }
    // pclose waits for the command and returns a wait status, not the exit code, so it has to be
    // unpacked.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A missing file gives an empty string, so a search for an expected log line then fails.
std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(QuarantineHostTest, PrintsEveryStepOfTheLifecycle) {
    TestSupport::TempDir dir;
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the host reads it.
    std::ofstream(dir / "host.conf") << "[quarantine]\nactive = 1\ndebug = 1\n[paths]\nlogdir = "
                                     << dir.Path() << "\nmoduledir = " << dir.Path()
                                     << "\nrootdir = " << dir.Path() << "\n";
    // The placeholder {rootdir} stands for the rootdir of host.conf, so the database is expected
    // under db in the temporary directory.
    std::ofstream(dir / "quarantine.yaml") << "locations:\n"
                                              "  storage-path: \"{rootdir}/db/quarantine.db\"\n"
                                              "  data-path: \"{rootdir}/archives\"\n"
                                              "  uploads-cache-path: \"{rootdir}/uploads\"\n"
                                              "upload:\n"
                                              "  method: md5\n"
                                              "  upload-url: \"\"\n"
                                              "  connect-timeout: 10\n"
                                              "  transfer-timeout: ~\n"
                                              "  root-ca-bundle: \"\"\n";
    // The slash binds tighter than the plus, so each path is joined first and then put into the
    // argument text.
    const HostRun run =
        RunHost("--addon " QT_ADDON_PATH " --config " + dir / "host.conf" + " --log " + dir / "host.log");
    EXPECT_EQ(run.status, 0);
    // Compared as a whole: a step that is missing, added or out of order fails, not only one with
    // a bad result.
    EXPECT_EQ(run.output,
              "load: 0\n"
              "request interfaces: 0\n"
              "initialize: 0\n"
              "model status 1: 0\n"
              "pre-stop: 0\n"
              "stop: 0\n"
              "destroy: 0\n"
              "release check: 0\n");
    // The backend ran on the setup file: its database exists, and its log reached both logs.
    EXPECT_TRUE(std::ifstream(dir / "db/quarantine.db").good());
    const std::string hostLog = ReadAll(dir / "host.log");
    EXPECT_EQ(hostLog.find("ERROR"), std::string::npos) << hostLog;
    EXPECT_NE(hostLog.find("INFO    [quarantine] There is no applied policy for now"), std::string::npos)
        << hostLog;
    const std::string verboseLog = ReadAll(dir / "quarantine-log.txt");
    EXPECT_NE(verboseLog.find(" | I | There is no applied policy for now\n"), std::string::npos)
        << verboseLog;
}

TEST(QuarantineHostTest, AFailedInitializationIsReportedAndTheRestStillRuns) {
    TestSupport::TempDir dir;
    // Without a moduledir the placeholder in the setup file's path can't be filled in, which makes
    // initialization fail with the message checked below.
    std::ofstream(dir / "host.conf") << "[quarantine]\nactive = 1\n";
    const HostRun run =
        RunHost("--addon " QT_ADDON_PATH " --config " + dir / "host.conf" + " --log " + dir / "host.log");
    EXPECT_EQ(run.status, 1);
    // The later steps report 0 in spite of the failure; only the exit status of 1 carries it on.
    EXPECT_NE(run.output.find("initialize: 1\nmodel status 1: 0\npre-stop: 0\nstop: 0\n"), std::string::npos)
        << run.output;
    EXPECT_NE(ReadAll(dir / "host.log")
                  .find("ERROR   [quarantine] Can't resolve file path: "
                        "{moduledir}/quarantine.yaml"),
              std::string::npos);
}

TEST(QuarantineHostTest, NothingRunsWithoutItsFiles) {
    EXPECT_EQ(RunHost("--addon /nonexistent/libquarantine.so").status, 2);
    EXPECT_EQ(RunHost("--addon " QT_ADDON_PATH " --config /nonexistent/host.conf").status, 2);
    EXPECT_EQ(RunHost("--unknown").status, 2);
}

}  // namespace
