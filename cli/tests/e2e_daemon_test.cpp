#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/service_protocol.h"
#include "cli/state_lock.h"
#include "e2e_support.h"
#include "tool_process.h"
#include "testsupport/files.h"
#include "testsupport/md5_hex.h"
#include "testsupport/service_process.h"

namespace {

using E2e::Rows;
using TestSupport::WaitUntil;

// Upper bound for each wait on the daemon; a condition that holds earlier ends the wait.
constexpr std::chrono::seconds kPatience{120};

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& fragment) {
    size_t count = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) {
        ++count;
    }
    return count;
}

// `quarantinectl daemon` on an installation's state directory, run as a separate process.
class DaemonTest : public ::testing::Test {
protected:
    std::unique_ptr<TestSupport::ServiceProcess> StartDaemon() {
        auto daemon = std::make_unique<TestSupport::ServiceProcess>(
            std::vector<std::string>{QT_QUARANTINECTL, "--home", site_.Home(), "daemon"}, std::vector<std::string>{},
            output_);
        // The flag file is the sign that the daemon is ready. Drop() depends on it, because it
        // begins a hand-over by removing that file.
        EXPECT_TRUE(WaitUntil([&] { return TestSupport::Exists(flag_); }, kPatience)) << Output();
        return daemon;
    }
    void StopDaemon(TestSupport::ServiceProcess& daemon) {
        daemon.Signal(SIGTERM);
        // Exit code 0 is required: the daemon has to end by itself after SIGTERM, not be killed by
        // it.
        EXPECT_EQ(daemon.WaitForExit(kPatience), 0) << Output();
    }
    // Hands a request file to the daemon; with `wait`, until it has run every request.
    void Drop(const std::string& requests, bool wait = true) {
        // The request file must be complete and have its mode set before the flag goes, since
        // removing the flag is what tells the daemon to read it.
        E2e::WriteFile(drop_ + "/quarantine.json", requests);
        ::chmod((drop_ + "/quarantine.json").c_str(), 0600);
        // Fails if the flag is absent, so an earlier request must have been finished before the
        // next one is dropped.
        ASSERT_EQ(::unlink(flag_.c_str()), 0);
        if (wait) {
            ASSERT_TRUE(WaitUntil([&] { return TestSupport::Exists(flag_); }, kPatience)) << Output();
        }
    }
    static std::string QuarantineRequest(const std::string& path) {
        // The path goes into the JSON text unescaped, so it must hold no quote or backslash.
        return R"({"action":"quarantine","file":")" + path + R"(","threat":"EICAR","initiator":"drop"})";
    }
    std::string Output() const { return E2e::ReadFile(output_); }
    std::string HostLog() const { return E2e::ReadFile(site_.Home() + "/host.log"); }

    // Declaration order matters here: drop_ and output_ are built from site_, and flag_ from
    // drop_.
    E2e::Installation site_;
    const std::string drop_ = site_.Home() + "/autorun";
    const std::string flag_ = drop_ + "/quarantine.autorun";
    const std::string output_ = site_.Home() + "/daemon.out";
};

TEST_F(DaemonTest, ServesDropRequestsStopsOnSigtermMidQuarantineAndRestartsWithNothingLost) {
    const std::string small = site_.Sample("small", "small sample");
    // 96u << 20 is 100,663,296 bytes, enough work for the stop signal to arrive while this file is
    // still being quarantined.
    const std::string large = site_.Sample("large", E2e::PseudoRandomBytes(96u << 20, 7));
    auto daemon = StartDaemon();
    struct stat drop {};
    ASSERT_EQ(::stat(drop_.c_str(), &drop), 0);
    EXPECT_EQ(drop.st_mode & 0777, 0700u);

    Drop(QuarantineRequest(small));
    EXPECT_FALSE(TestSupport::Exists(small));
    // The service holds the state directory all the while, and runs the other runs' commands.
    E2e::ToolProcess listed(site_.Home(), {"--no-wait", "--json", "list"}, site_.Home() + "/listed");
    EXPECT_EQ(listed.Wait(), 0) << listed.Err();
    EXPECT_EQ(E2e::JsonLines(listed.Out()).size(), 1u) << listed.Out();
    // Not waiting is the point: once the flag was back, the large file would be done and there
    // would be nothing left to interrupt.
    Drop(QuarantineRequest(large), false);
    // The second launch is the large one's.
    ASSERT_TRUE(WaitUntil([&] { return Count(HostLog(), ": launch ...") == 2; }, kPatience));
    StopDaemon(*daemon);

    // Nothing lost: the large file is in place or archived, and its activity says which.
    const Rows archives = site_.Query("SELECT file FROM archives ORDER BY file");
    const bool largeArchived = archives == Rows{{"large"}, {"small"}};
    EXPECT_TRUE(largeArchived || archives == Rows{{"small"}});
    // Exactly one of the two must hold: in place and not archived, or archived and gone. Both or
    // neither fails.
    EXPECT_NE(TestSupport::Exists(large), largeArchived);
    EXPECT_EQ(site_.Query("SELECT state, status FROM activities WHERE name='QUARANTINE' ORDER BY created_at, "
                          "status DESC").size(),
              2u);
    // Either outcome of the interrupted activity is accepted, but both activities must have
    // reached state 3, the end state.
    const Rows ended = site_.Query("SELECT count(*) FROM activities WHERE name='QUARANTINE' AND state=3 AND "
                                   "status IN (0,2)");
    EXPECT_EQ(ended, (Rows{{"2"}}));
    EXPECT_NE(Output().find("stopping on signal 15"), std::string::npos) << Output();

    // Restarted with a maintenance file: the pass at start restores the small sample.
    E2e::WriteFile(site_.Home() + "/quarantine-maintenance.config",
                   "[restore-by-md5]\nitems = " + TestSupport::Md5Hex("small sample") + "\n");
    // The new process starts before the assignment destroys the old object, so the first daemon
    // must already have been stopped.
    daemon = StartDaemon();
    EXPECT_TRUE(WaitUntil([&] { return TestSupport::Exists(small); }, kPatience)) << HostLog();
    // One pass at each start, one on the signal.
    daemon->Signal(SIGHUP);
    // Both daemons write to output_, so the count of 3 spans the two lifetimes: first start,
    // second start, SIGHUP.
    EXPECT_TRUE(WaitUntil([&] { return Count(Output(), "quarantinectl: maintenance: 0\n") == 3; }, kPatience))
        << Output();
    StopDaemon(*daemon);
    EXPECT_EQ(E2e::ReadFile(small), "small sample");
    EXPECT_EQ(site_.Query("SELECT count(*) FROM activities WHERE state IN (0,1,2)"), (Rows{{"0"}}));
}

// A command started while the daemon holds the state directory but its add-on is not up yet
// waits for the daemon, which then runs it, not for the daemon's end.
TEST_F(DaemonTest, ACommandStartedWhileTheDaemonStartsIsServedByIt) {
    const std::string gate = site_.SamplesPath() + "/gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    TestSupport::ServiceProcess daemon({QT_QUARANTINECTL, "--home", site_.Home(), "daemon"},
                                       {"QUARANTINE_ADDON=" QT_GATED_ADDON, "QT_TEST_ADDON_GATE=" + gate}, output_);
    // It holds the directory and waits at the gate.
    const std::string holder = site_.Home() + "/" + QuarantineCtl::HOLDER_NOTE_NAME;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string note = TestSupport::Exists(holder) ? E2e::ReadFile(holder) : "";
        return note.size() > 8 && note.compare(note.size() - 8, 8, " daemon\n") == 0;
    }, kPatience)) << Output();

    E2e::ToolProcess listed(site_.Home(), {"--json", "list"}, site_.Home() + "/listed");
    // The command either found the daemon's socket or waits for the directory.
    ASSERT_TRUE(WaitUntil([&] {
        return TestSupport::Exists(QuarantineCtl::ServiceSocketPath(site_.Home())) ||
               listed.Err().find("waiting for the state directory") != std::string::npos;
    }, kPatience));
    const int opened = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0) << std::strerror(errno);
    ::close(opened);

    int exitCode = -100;
    EXPECT_TRUE(listed.EndsWithin(static_cast<int>(std::chrono::milliseconds(kPatience).count()), exitCode))
        << "still waiting while the daemon runs: " << listed.Err();
    EXPECT_EQ(exitCode, 0) << listed.Err();
    StopDaemon(daemon);
}

}  // namespace
