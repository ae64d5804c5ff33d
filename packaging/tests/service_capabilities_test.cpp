// The daemon run as the systemd unit runs it, bounded to the unit's CapabilityBoundingSet by
// setpriv: it must still quarantine another user's file, kill that user's process running one,
// and give a restored file back to its owner.

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/other_user.h"
#include "testsupport/service_process.h"
#include "testsupport/temp_dir.h"
#include "tool_run.h"

namespace {

using TestSupport::kOtherUser;
using TestSupport::WaitUntil;

constexpr std::chrono::seconds kPatience{120};
constexpr char SETPRIV[] = "/usr/bin/setpriv";

// The capabilities the unit may name, by their systemd names.
const std::map<std::string, int>& CapabilityNumbers() {
    static const std::map<std::string, int> numbers = {
        {"CAP_CHOWN", CAP_CHOWN},
        {"CAP_DAC_OVERRIDE", CAP_DAC_OVERRIDE},
        {"CAP_FOWNER", CAP_FOWNER},
        {"CAP_FSETID", CAP_FSETID},
        {"CAP_KILL", CAP_KILL},
        {"CAP_SETFCAP", CAP_SETFCAP},
        {"CAP_SYS_PTRACE", CAP_SYS_PTRACE},
    };
    return numbers;
}

// The names on the unit file's CapabilityBoundingSet= line.
std::vector<std::string> UnitCapabilities() {
    std::ifstream unit(QT_SERVICE_UNIT);
    const std::string key = "CapabilityBoundingSet=";
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind(key, 0) == 0) {
            std::istringstream words(line.substr(key.size()));
            std::vector<std::string> names;
            for (std::string name; words >> name;) {
                names.push_back(name);
            }
            return names;
        }
    }
    return {};
}

// /proc/PID/status's CapBnd or CapEff line, as a mask.
uint64_t CapabilityMask(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stoull(line.substr(field.size() + 1), nullptr, 16);
        }
    }
    return ~0ull;
}

// A copy of a system program run by the other user, from a directory of that user.
class OtherUsersProgram {
public:
    OtherUsersProgram(const std::string& path, const std::string& argument) {
        int sync[2];
        if (::pipe2(sync, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 && ::setuid(kOtherUser) == 0) {
                ::execl(path.c_str(), path.c_str(), argument.c_str(), static_cast<char*>(nullptr));
            }
            _exit(127);
        }
        ::close(sync[1]);
        char byte;
        // The write end closes with the exec, or with the child's exit.
        while (::read(sync[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close(sync[0]);
    }
    ~OtherUsersProgram() {
        if (!Ended()) {
            ::kill(pid_, SIGKILL);
            WaitUntil([this] { return Ended(); }, kPatience);
        }
    }
    OtherUsersProgram(const OtherUsersProgram&) = delete;
    OtherUsersProgram& operator=(const OtherUsersProgram&) = delete;

    pid_t Pid() const { return pid_; }
    // Reaped: ended, and by which signal (0 for an exit).
    bool Ended() {
        int status = 0;
        if (!reaped_ && pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            reaped_ = true;
            signal_ = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        return reaped_ || pid_ <= 0;
    }
    int Signal() const { return signal_; }

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int signal_ = 0;
};

// What a quarantine and restore through the bounded daemon came to.
struct Outcome {
    bool daemonBounded = false;     // its bounding and effective sets are exactly the ones asked for
    bool quarantined = false;       // both files archived and gone from their directory
    bool killNoted = false;         // the tool reported the kill of the running copy
    bool copyKilled = false;        // and the copy ended by SIGKILL
    bool restoredAsTheirs = false;  // both back with their content, owner, group and mode
};

struct Case {
    const char* name;
    const char* withoutCapability;  // left out of the unit's set; nullptr for none
    Outcome expected;
};

class ServiceCapabilitiesTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs the daemon as root with a bounded capability set: run the tests as root";
        }
        if (::access(SETPRIV, X_OK) != 0) {
            GTEST_SKIP() << SETPRIV << " is missing (util-linux): scripts/install-deps.sh installs it";
        }
        // The other user reaches its directory through ours.
        ASSERT_EQ(::chmod(scratch_.Path().c_str(), 0755), 0);
        ASSERT_TRUE(TestSupport::MakeOtherUsersDirectory(usersDirectory_));
    }

    // A file of the other user's in its directory, mode `mode`.
    std::string OtherUsersFile(const std::string& name, const std::string& content, mode_t mode) {
        const std::string path = usersDirectory_ + "/" + name;
        E2e::WriteFile(path, content);
        EXPECT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    Outcome QuarantineAndRestoreUnder(const std::vector<std::string>& capabilities) {
        Outcome outcome;
        std::string bounding = "-all";
        uint64_t mask = 0;
        for (const std::string& name : capabilities) {
            std::string lower = name.substr(4);
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            bounding += ",+" + lower;
            mask |= 1ull << CapabilityNumbers().at(name);
        }
        const std::string program = OtherUsersFile("sleeper", E2e::ReadFile("/bin/sleep"), 0755);
        const std::string notes = OtherUsersFile("notes", "the other user's own notes\n", 0600);

        TestSupport::ServiceProcess daemon(
            {SETPRIV, "--bounding-set", bounding, "--", QT_QUARANTINECTL, "--home", home_, "daemon"}, {},
            daemonOutput_);
        const bool serving = WaitUntil(
            [&] { return E2e::ReadFile(daemonOutput_).find("serving; ") != std::string::npos; }, kPatience);
        EXPECT_TRUE(serving) << E2e::ReadFile(daemonOutput_);
        if (!serving) {
            return outcome;
        }
        outcome.daemonBounded =
            CapabilityMask(daemon.Pid(), "CapBnd") == mask && CapabilityMask(daemon.Pid(), "CapEff") == mask;

        OtherUsersProgram running(program, "600");
        // --no-wait: the daemon holds the state directory, so only the daemon can do this.
        const ToolRun quarantined = RunTool(home_, {"--no-wait", "--json", "quarantine", program, notes});
        std::map<std::string, std::string> archives;
        for (const Json::Value& record : JsonLines(quarantined.out)) {
            archives[record["file"].asString()] = record["archive"].asString();
        }
        outcome.quarantined =
            quarantined.status == 0 && archives.size() == 2 && !E2e::Exists(program) && !E2e::Exists(notes);
        outcome.killNoted = Contains(quarantined.err, ": killed process " + std::to_string(running.Pid()));
        outcome.copyKilled = WaitUntil([&] { return running.Ended(); },
                                       outcome.killNoted ? kPatience : std::chrono::seconds(0)) &&
                             running.Signal() == SIGKILL;

        bool restored = outcome.quarantined;
        for (const auto& [file, archive] : archives) {
            const ToolRun run = RunTool(home_, {"--no-wait", "restore", archive});
            EXPECT_EQ(run.status, 0) << run.err;
            restored = restored && run.status == 0;
        }
        outcome.restoredAsTheirs = restored && RestoredAsTheirs(program, "/bin/sleep", 0755) &&
                                   RestoredAsTheirs(notes, "", 0600, "the other user's own notes\n");
        daemon.Signal(SIGTERM);
        EXPECT_EQ(daemon.WaitForExit(kPatience), 0) << E2e::ReadFile(daemonOutput_);
        return outcome;
    }

    // The restored file has the content (of `contentOf`, or `content`), the other user's
    // ownership and the mode.
    static bool RestoredAsTheirs(const std::string& path, const std::string& contentOf, mode_t mode,
                                 const std::string& content = "") {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            ADD_FAILURE() << path << " is not back";
            return false;
        }
        const bool sameContent =
            E2e::ReadFile(path) == (contentOf.empty() ? content : E2e::ReadFile(contentOf));
        const bool theirs = status.st_uid == kOtherUser && status.st_gid == kOtherUser;
        return sameContent && theirs && (status.st_mode & 07777) == mode;
    }

    TestSupport::TempDir scratch_;
    const std::string home_ = scratch_ / "home";
    const std::string usersDirectory_ = scratch_ / "user";
    const std::string daemonOutput_ = scratch_ / "daemon.out";
};

TEST_P(ServiceCapabilitiesTest, QuarantinesKillsAndRestoresAnotherUsersFile) {
    const Case& testCase = GetParam();
    std::vector<std::string> capabilities = UnitCapabilities();
    ASSERT_FALSE(capabilities.empty()) << QT_SERVICE_UNIT << " names no CapabilityBoundingSet";
    for (const std::string& name : capabilities) {
        ASSERT_EQ(CapabilityNumbers().count(name), 1u) << name << " of the unit is not one this test knows";
    }
    if (testCase.withoutCapability) {
        const auto left = std::remove(capabilities.begin(), capabilities.end(), testCase.withoutCapability);
        ASSERT_NE(left, capabilities.end()) << "the unit does not keep " << testCase.withoutCapability;
        capabilities.erase(left, capabilities.end());
    }
    const Outcome outcome = QuarantineAndRestoreUnder(capabilities);
    EXPECT_TRUE(outcome.daemonBounded);
    EXPECT_EQ(outcome.quarantined, testCase.expected.quarantined);
    EXPECT_EQ(outcome.killNoted, testCase.expected.killNoted);
    EXPECT_EQ(outcome.copyKilled, testCase.expected.copyKilled);
    EXPECT_EQ(outcome.restoredAsTheirs, testCase.expected.restoredAsTheirs);
}

// The unit's set does the whole job; without the capability a step needs, that step fails,
// which shows the unit keeps it for a reason and that the checks above see the failure.
INSTANTIATE_TEST_SUITE_P(
    BoundingSets, ServiceCapabilitiesTest,
    ::testing::Values(Case{"TheUnits", nullptr, {true, true, true, true, true}},
                      Case{"WithoutKill", "CAP_KILL", {true, true, false, false, true}},
                      Case{"WithoutPtrace", "CAP_SYS_PTRACE", {true, true, false, false, true}},
                      Case{"WithoutChown", "CAP_CHOWN", {true, true, true, true, false}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
