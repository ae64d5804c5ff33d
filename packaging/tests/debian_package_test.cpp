// The Debian packages built by scripts/build-deb.sh, installed with dpkg on this machine, used
// as an administrator uses them (the installed service started by its unit's command line,
// root's quarantinectl talking to it on /var/lib/quarantine), then removed and purged.
// QT_QUARANTINECTL is the installed tool here.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/string_utils.h"
#include "shell_run.h"
#include "testsupport/files.h"
#include "testsupport/service_process.h"
#include "testsupport/temp_dir.h"
#include "tool_run.h"

namespace {

using E2e::Quoted;
using E2e::RunShell;
using TestSupport::WaitUntil;

constexpr std::chrono::seconds kPatience{120};
constexpr char STATE_DIRECTORY[] = "/var/lib/quarantine";
constexpr char INSTALLED_TOOL[] = QT_QUARANTINECTL;
constexpr char INSTALLED_UNIT[] = "/lib/systemd/system/quarantine.service";

bool PackageInstalled(const std::string& package) {
    return RunShell("dpkg-query -W -f='${Status}' " + package + " 2>/dev/null").out == "install ok installed";
}

// The words of the unit's ExecStart= line.
std::vector<std::string> ExecStartOf(const std::string& unitPath) {
    std::ifstream unit(unitPath);
    const std::string key = "ExecStart=";
    std::vector<std::string> words;
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind(key, 0) == 0) {
            std::istringstream text(line.substr(key.size()));
            for (std::string word; text >> word;) {
                words.push_back(word);
            }
        }
    }
    return words;
}

class DebianPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* wanted = std::getenv("QT_PACKAGE_TEST");
        if (!wanted || std::string(wanted) != "1") {
            GTEST_SKIP()
                << "set QT_PACKAGE_TEST=1 to build the Debian packages and install, use and purge them "
                   "on this machine (it changes /usr and /var/lib/quarantine)";
        }
        if (::geteuid() != 0) {
            GTEST_SKIP() << "installs packages with dpkg: run as root";
        }
        if (RunShell("command -v dpkg-buildpackage dh lintian >/dev/null 2>&1").status != 0) {
            GTEST_SKIP() << "dpkg-buildpackage, debhelper or lintian is missing: scripts/install-deps.sh "
                            "installs them";
        }
        if (PackageInstalled("quarantine") || PackageInstalled("libquarantine-dev") ||
            PackageInstalled("libquarantine-host0") ||
            TestSupport::Exists(STATE_DIRECTORY)) {
            GTEST_SKIP() << "the packages or " << STATE_DIRECTORY
                         << " are already on this machine: the test would remove them";
        }
        // Root's default must be what the tool chooses, not what the test's environment says.
        ::unsetenv("QUARANTINE_HOME");
        ::setenv("HOME", userHome_.c_str(), 1);
        ASSERT_EQ(::mkdir(userHome_.c_str(), 0700), 0);
    }
    void TearDown() override {
        if (installing_ && (PackageInstalled("quarantine") || PackageInstalled("libquarantine-dev") ||
                            PackageInstalled("libquarantine-host0"))) {
            RunShell("dpkg --purge quarantine libquarantine-host0 libquarantine-dev >/dev/null 2>&1");
        }
    }

    bool installing_ = false;
    TestSupport::TempDir scratch_;
    const std::string userHome_ = scratch_ / "root-home";
};

TEST_F(DebianPackageTest, BuildsInstallsServesRootsDefaultStateDirectoryAndPurgesItsArchivesOnlyWhenAsked) {
    const E2e::ShellRun built = RunShell(Quoted(QT_BUILD_DEB_SCRIPT) + " " + Quoted(QT_DEB_OUTDIR) + " 2>&1");
    ASSERT_EQ(built.status, 0) << built.out;
    const std::string debs =
        std::string(QT_DEB_OUTDIR) + "/quarantine_*.deb " + QT_DEB_OUTDIR + "/libquarantine-host0_*.deb " +
        QT_DEB_OUTDIR + "/libquarantine-dev_*.deb";
    installing_ = true;
    const E2e::ShellRun installed = RunShell("dpkg -i " + debs + " 2>&1");
    ASSERT_EQ(installed.status, 0) << installed.out;

    // Where Debian puts things; the add-on in its private directory, named by the pkg-config file.
    const std::string multiarch = Common::StripString(RunShell("dpkg-architecture -q DEB_HOST_MULTIARCH").out);
    const std::string addon = "/usr/lib/" + multiarch + "/quarantine/libquarantine.so";
    for (const std::string& path :
         {std::string(INSTALLED_TOOL), addon, std::string(INSTALLED_UNIT),
          std::string("/usr/bin/quarantine-host"), std::string("/usr/share/man/man1/quarantinectl.1.gz"),
          std::string("/usr/share/bash-completion/completions/quarantinectl"),
          std::string("/usr/include/quarantine/abi/quarantine.h"),
          std::string("/usr/include/quarantine/host/quarantine_host.h"),
          "/usr/lib/" + multiarch + "/libquarantine-host.so.0", std::string("/etc/logrotate.d/quarantine")}) {
        EXPECT_TRUE(TestSupport::Exists(path)) << path;
    }
    EXPECT_EQ(Common::StripString(RunShell("pkg-config --variable=addon quarantine-addon").out), addon);
    // A C host compiles against the installed headers with the flags pkg-config gives.
    const std::string host = scratch_ / "host.c";
    E2e::WriteFile(host, "#include <abi/quarantine.h>\nint main(void) { return CRTTI_LOG_INFO; }\n");
    const E2e::ShellRun compiled =
        RunShell("cc -std=c11 -Wall -Werror $(pkg-config --cflags quarantine-addon) " + Quoted(host) +
                 " -o " + Quoted(scratch_ / "host") + " 2>&1");
    EXPECT_EQ(compiled.status, 0) << compiled.out;
    // The reference host finds the installed add-on by itself and loads it (with no host
    // configuration the add-on's initialization then fails, as it should).
    const E2e::ShellRun hosted =
        RunShell("cd " + Quoted(scratch_.Path()) + " && /usr/bin/quarantine-host 2>&1");
    EXPECT_TRUE(Contains(hosted.out, "load: 0\nrequest interfaces: 0\n")) << hosted.out;
    const ToolRun help = RunToolIn("", {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(Contains(help.out, "quarantine")) << help.out;

    // systemd reads the installed unit without a complaint (every key known, the programs and
    // the manual page it names there).
    if (RunShell("command -v systemd-analyze >/dev/null").status == 0) {
        const E2e::ShellRun verified =
            RunShell(std::string("systemd-analyze verify ") + INSTALLED_UNIT + " 2>&1");
        EXPECT_EQ(verified.status, 0) << verified.out;
        EXPECT_EQ(verified.out, "");
    }

    // The installed service, started without systemd by its unit's own command line.
    const std::vector<std::string> execStart = ExecStartOf(INSTALLED_UNIT);
    ASSERT_FALSE(execStart.empty());
    EXPECT_EQ(execStart[0], INSTALLED_TOOL);
    const std::string daemonOutput = scratch_ / "daemon.out";
    {
        TestSupport::ServiceProcess daemon(execStart, {}, daemonOutput);
        ASSERT_TRUE(WaitUntil([&] { return Contains(E2e::ReadFile(daemonOutput), "serving; "); }, kPatience))
            << E2e::ReadFile(daemonOutput);
        struct stat state {};
        ASSERT_EQ(::stat(STATE_DIRECTORY, &state), 0);
        EXPECT_EQ(state.st_mode & 07777, 0700u);

        // Root's commands name no state directory: they reach the service (--no-wait: only the
        // service may run the add-on there while it holds the directory).
        const std::string content = "a sample for the installed service\n";
        const std::string kept = scratch_ / "kept.bin";
        const std::string restored = scratch_ / "restored.bin";
        E2e::WriteFile(kept, content);
        E2e::WriteFile(restored, content);
        const ToolRun quarantined = RunToolIn("", {"--no-wait", "--json", "quarantine", kept, restored});
        ASSERT_EQ(quarantined.status, 0) << quarantined.err;
        const std::vector<Json::Value> records = JsonLines(quarantined.out);
        ASSERT_EQ(records.size(), 2u) << quarantined.out;
        for (const Json::Value& record : records) {
            EXPECT_TRUE(TestSupport::Exists(std::string(STATE_DIRECTORY) + "/archives/" +
                                            record["archive"].asString() + ".zip"));
        }
        EXPECT_FALSE(TestSupport::Exists(userHome_ + "/.quarantine"));
        EXPECT_EQ(JsonLines(RunToolIn("", {"--no-wait", "--json", "list"}).out).size(), 2u);

        // --home and $QUARANTINE_HOME still win over the default.
        const ToolRun elsewhere =
            RunToolIn("QUARANTINE_HOME=" + Quoted(scratch_ / "own"), {"--json", "list"});
        EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
        EXPECT_EQ(elsewhere.out, "");
        const ToolRun named = RunToolIn("", {"--home", scratch_ / "named", "--json", "list"});
        EXPECT_EQ(named.status, 0) << named.err;
        EXPECT_EQ(named.out, "");
        EXPECT_TRUE(TestSupport::Exists(scratch_ / "own/quarantine.yaml"));
        EXPECT_TRUE(TestSupport::Exists(scratch_ / "named/quarantine.yaml"));

        const std::string restoredID = records[0]["file"].asString() == "restored.bin"
                                           ? records[0]["archive"].asString()
                                           : records[1]["archive"].asString();
        const ToolRun restore = RunToolIn("", {"--no-wait", "restore", restoredID});
        EXPECT_EQ(restore.status, 0) << restore.err;
        EXPECT_EQ(E2e::ReadFile(restored), content);
        EXPECT_FALSE(TestSupport::Exists(kept));

        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitForExit(kPatience), 0) << E2e::ReadFile(daemonOutput);
    }

    // A removal keeps the archives and says so; the purge says what it deletes, then does.
    const E2e::ShellRun removed = RunShell("dpkg -r libquarantine-dev libquarantine-host0 quarantine 2>&1");
    EXPECT_EQ(removed.status, 0) << removed.out;
    EXPECT_TRUE(Contains(removed.out, "keeping /var/lib/quarantine and the archives in it")) << removed.out;
    EXPECT_TRUE(TestSupport::Exists(STATE_DIRECTORY));
    EXPECT_FALSE(TestSupport::Exists(INSTALLED_TOOL));
    const E2e::ShellRun purged = RunShell("dpkg --purge libquarantine-dev libquarantine-host0 quarantine 2>&1");
    EXPECT_EQ(purged.status, 0) << purged.out;
    EXPECT_TRUE(Contains(purged.out, "purging deletes /var/lib/quarantine with its 1 archives"))
        << purged.out;
    EXPECT_FALSE(TestSupport::Exists(STATE_DIRECTORY));
}

}  // namespace
