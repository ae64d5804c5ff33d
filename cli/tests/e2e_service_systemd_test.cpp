// The daemon as systemd runs it: its notifications read from a datagram socket of the test's
// own (as $NOTIFY_SOCKET), its journal lines from the standard error named by $JOURNAL_STREAM.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/service_protocol.h"
#include "cli/state_lock.h"
#include "common/unique_fd.h"
#include "e2e_support.h"
#include "notify_socket.h"
#include "testsupport/files.h"
#include "testsupport/service_process.h"
#include "tool_run.h"

namespace {

using E2e::NotifySocket;
using E2e::Says;
using TestSupport::WaitUntil;

// The longest each single wait may take, not a pause: a wait returns as soon as its condition
// holds, so a generous value costs time only when a test fails.
constexpr std::chrono::seconds kPatience{120};

// The daemon runs as a child process and is followed through its notifications, its output file
// and its host log. Notifications are consumed in order, so a test has to expect each READY,
// RELOADING and STOPPING as it comes; one left unread makes the next, different expectation fail.
class SystemdServiceTest : public ::testing::Test {
protected:
    // The notification variable is added to whatever the test passes, so that every daemon started
    // here reports to notify_. The caller owns the process and ends it with StopDaemon.
    std::unique_ptr<TestSupport::ServiceProcess> StartDaemon(std::vector<std::string> environment = {}) {
        environment.push_back(notify_.Variable());
        return std::make_unique<TestSupport::ServiceProcess>(
            std::vector<std::string>{QT_QUARANTINECTL, "--home", site_.Home(), "daemon"}, environment, output_);
    }
    // Waits for the notification that says `assignment`, skipping "STATUS=" ones and the like.
    void ExpectNotified(const std::string& assignment) {
        // Each message gets the full patience anew. The loop ends without a return only when Next
        // gives nothing, and that is the failure reported below.
        for (std::optional<std::string> next = notify_.Next(kPatience); next; next = notify_.Next(kPatience)) {
            if (Says(next, assignment)) {
                return;
            }
            // Keeps the order strict: a READY=1 that arrives while RELOADING=1 is awaited is a
            // failure, not something to skip. A fatal assertion here leaves only this helper; the
            // calling test goes on with its next step.
            ASSERT_FALSE(Says(next, "READY=1") || Says(next, "RELOADING=1") || Says(next, "STOPPING=1"))
                << "got '" << *next << "' before " << assignment;
        }
        FAIL() << "no " << assignment << "; output: " << Output();
    }
    // A command the service answers: without waiting for the directory, it fails unless served.
    void ExpectServed() {
        const ToolRun listed = RunTool(site_.Home(), {"--no-wait", "--json", "list"});
        EXPECT_EQ(listed.status, 0) << listed.err;
    }
    // The stop has to be announced before the exit, and the exit status must be 0, so ending on
    // SIGTERM counts as a normal end. Expects that every earlier state notification has been read.
    void StopDaemon(TestSupport::ServiceProcess& daemon) {
        daemon.Signal(SIGTERM);
        ExpectNotified("STOPPING=1");
        EXPECT_EQ(daemon.WaitForExit(kPatience), 0) << Output();
    }
    // What the service answers a client that sends `bytes`, up to its end of the connection.
    std::string SendToService(const std::string& bytes) const {
        const Common::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; the zeroed address supplies the
        // terminator.
        std::strncpy(address.sun_path, QuarantineCtl::ServiceSocketPath(site_.Home()).c_str(),
                     sizeof address.sun_path - 1);
        // A short write counts as a failure too. The error is returned as text, so that it appears
        // in the caller's check of the answer.
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::write(fd.Get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            return std::string("can't send: ") + std::strerror(errno);
        }
        std::string answer;
        char buffer[4096];
        // Reads until the service closes its end, because the answer can be several lines and come
        // in pieces. A read error ends the loop as well and leaves what came before it.
        for (ssize_t length; (length = ::read(fd.Get(), buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, static_cast<size_t>(length));
        }
        return answer;
    }
    // Failure messages call this at any time, even before the daemon's output file has been
    // created.
    std::string Output() const { return TestSupport::Exists(output_) ? E2e::ReadFile(output_) : ""; }
    std::string HostLog() const { return E2e::ReadFile(site_.Home() + "/host.log"); }
    // Replaces the first occurrence only, and fails if there is none, so that a test can't go on
    // with a setup file it believes it has changed. Edits add up: nothing restores the earlier
    // text.
    void EditSetup(const std::string& from, const std::string& to) {
        std::string setup = E2e::ReadFile(setupPath_);
        const size_t at = setup.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        E2e::WriteFile(setupPath_, setup.replace(at, from.size(), to));
    }

    // Has to stay the first member: the paths and the notification socket below are initialized
    // from its Home(), and members are initialized in the order of their declaration.
    E2e::Installation site_;
    const std::string setupPath_ = site_.Home() + "/quarantine.yaml";
    const std::string output_ = site_.Home() + "/daemon.out";
    NotifySocket notify_{site_.Home() + "/notify"};
};

TEST_F(SystemdServiceTest, ReadyOnlyOnceTheAddonIsUpThenReloadingAndStoppingAreTold) {
    const std::string gate = site_.SamplesPath() + "/gate";
    // Opening a FIFO for writing blocks until the other end is open for reading. The open and
    // close below therefore wait for the reader and then give it the end of the file, which lets
    // the add-on go on.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    auto daemon = StartDaemon({"QUARANTINE_ADDON=" QT_GATED_ADDON, "QT_TEST_ADDON_GATE=" + gate});
    // Its socket listens while the add-on is held at its start: not ready yet.
    ASSERT_TRUE(WaitUntil([&] { return TestSupport::Exists(QuarantineCtl::ServiceSocketPath(site_.Home())); },
                          kPatience))
        << Output();
    // Nothing at all may have been sent yet, not even a status text; ExpectNotified would have
    // skipped one.
    EXPECT_EQ(notify_.Pending(), std::nullopt);
    { const Common::UniqueFd opened(::open(gate.c_str(), O_WRONLY | O_CLOEXEC)); }

    ExpectNotified("READY=1");
    ExpectServed();

    daemon->Signal(SIGHUP);
    ExpectNotified("RELOADING=1");
    ExpectNotified("READY=1");
    ExpectServed();
    StopDaemon(*daemon);
}

// Each setup edit, sent with SIGHUP: the service stays ready and serving, and logs what it did.
TEST_F(SystemdServiceTest, AReloadAppliesAChangedSetupAndKeepsTheOldOneWhenTheNewDoesNotServe) {
    // The cases build on each other and their order matters. The second writes "method: sha1",
    // which the third looks for and turns into SHA1; the fourth leaves "locations: [", which the
    // fifth replaces, its '#' making a comment of the rest of that line. SHA1 is still in the file
    // by then, yet the new place is what the log has to name.
    const struct {
        const char* name;
        std::string from;
        std::string to;
        std::string logged;
    } cases[] = {
        {"unchanged", "", "", "INFO    [quarantinectl] reload: the setup file is unchanged"},
        {"a change the add-on takes", "method: sha256", "method: sha1",
         "INFO    [quarantinectl] reload: the add-on runs with the changed setup file"},
        {"a value the add-on refuses", "method: sha1", "method: SHA1",
         "WARNING [quarantinectl] reload: the setup in use is kept: initialize failed"},
        {"a file that is no YAML", "locations:", "locations: [",
         "WARNING [quarantinectl] reload: the setup in use is kept: can't read the setup file"},
        {"a new place for the archives", "locations: [", "locations:\n  data-path: \"{rootdir}/elsewhere\"\n#",
         "WARNING [quarantinectl] reload: the setup in use is kept: a new storage-path, data-path or archive-password "
         "needs a restart"},
    };
    // The archives' place named through the directory the setup file is read from.
    EditSetup("{rootdir}/archives", "{moduledir}/archives");
    // Taken before the reloads, so that the last check looks in the place used from the start and
    // not in the "elsewhere" of the final case.
    const std::string archives = site_.DataPath();
    auto daemon = StartDaemon();
    ExpectNotified("READY=1");
    const std::string sample = site_.Sample("after-reloads", "quarantined by the reloaded service");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The "unchanged" case has nothing to replace and sends SIGHUP with the file as it is.
        if (!c.from.empty()) {
            EditSetup(c.from, c.to);
        }
        daemon->Signal(SIGHUP);
        ExpectNotified("RELOADING=1");
        ExpectNotified("READY=1");
        // Looked up without waiting, so the outcome has to be logged before READY=1 is sent. The
        // log keeps the lines of earlier cases, but each case expects a different text, so an old
        // line can't pass for a new one.
        EXPECT_TRUE(Contains(HostLog(), c.logged)) << HostLog();
        ExpectServed();
    }
    // The add-on kept after the refused setup still quarantines.
    const ToolRun quarantined = RunTool(site_.Home(), {"--no-wait", "--json", "quarantine", sample});
    EXPECT_EQ(quarantined.status, 0) << quarantined.err;
    EXPECT_FALSE(TestSupport::Exists(sample));
    const std::vector<Json::Value> records = JsonLines(quarantined.out);
    ASSERT_EQ(records.size(), 1u) << quarantined.out;
    EXPECT_TRUE(TestSupport::Exists(archives + "/" + records[0]["archive"].asString() + ".zip")) << quarantined.out;
    StopDaemon(*daemon);
}

TEST_F(SystemdServiceTest, AReloadReopensTheHostLogRotatedAway) {
    auto daemon = StartDaemon();
    ExpectNotified("READY=1");
    const std::string rotated = site_.Home() + "/host.log.1";
    // A rename keeps the open file the same: until the daemon reopens its log by name, its lines
    // go on to host.log.1.
    ASSERT_EQ(::rename((site_.Home() + "/host.log").c_str(), rotated.c_str()), 0);
    daemon->Signal(SIGHUP);
    ExpectNotified("RELOADING=1");
    ExpectNotified("READY=1");
    EXPECT_TRUE(Contains(HostLog(), "INFO    [quarantinectl] maintenance: 0")) << HostLog();
    // The reload's own line must not be in the old file, so the log has to be reopened before the
    // reload reports its outcome.
    EXPECT_FALSE(Contains(E2e::ReadFile(rotated), "reload:"));
    struct stat reopened {};
    ASSERT_EQ(::stat((site_.Home() + "/host.log").c_str(), &reopened), 0);
    // The mask drops the file type bits. The new log must be readable and writable by its owner
    // alone.
    EXPECT_EQ(reopened.st_mode & 0777, 0600u);
    StopDaemon(*daemon);
}

// "<dev>:<ino>" of a file, as systemd names the journal's stream.
std::string StreamOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

TEST_F(SystemdServiceTest, UnderTheJournalLinesGoToStandardErrorWithTheirPriority) {
    // An archive whose retention ran out while no service ran: deleted once it is ready.
    site_.Start();
    ASSERT_FALSE(site_.ApplyPolicy(3600));
    const std::string sample = site_.Sample("expired", "kept too long");
    const std::vector<QuarantineCtl::TaskOutcome> outcomes = site_.QuarantineFiles({sample});
    ASSERT_EQ(outcomes.at(0).status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(outcomes.at(0));
    const std::string archive = outcomes.at(0).archiveID.value_or("");
    // Ended before the database is edited and the daemon takes over the state directory.
    site_.Stop();
    // Moves the archive 7200 into the past, twice the 3600 of the policy, so its retention has run
    // out however soon the daemon starts.
    E2e::Execute(site_.DatabasePath(), "UPDATE archives SET timestamp=timestamp-7200 WHERE archive='" + archive + "';");
    // The log may already hold lines from the run in this process, so the end of the test compares
    // sizes instead of expecting an empty file.
    const size_t hostLogBefore = HostLog().size();

    // The file has to exist before the start, since its device and inode numbers go into the
    // daemon's environment.
    E2e::WriteFile(output_, "");
    auto daemon = StartDaemon({"JOURNAL_STREAM=" + StreamOf(output_)});
    ExpectNotified("READY=1");
    // Polled for in the output, because the deletion may come after READY=1 and has no
    // notification of its own.
    ASSERT_TRUE(WaitUntil([&] { return Contains(Output(), "retention: deleted archive"); }, kPatience))
        << Output();
    // A client that sends no request is refused, and that is logged as a warning.
    // An autorun request: its outcome comes with the file it concerns.
    const std::string dropped = site_.Sample("dropped", "dropped for the service");
    const std::string drop = site_.Home() + "/autorun";
    E2e::WriteFile(drop + "/quarantine.json",
                   R"({"action":"quarantine","file":")" + dropped + R"(","threat":"EICAR","initiator":"drop"})");
    // The request file is complete before this removal sets it off; the marker's return is then
    // taken as the sign that the request was dealt with.
    ASSERT_EQ(::unlink((drop + "/quarantine.autorun").c_str()), 0);
    ASSERT_TRUE(WaitUntil([&] { return TestSupport::Exists(drop + "/quarantine.autorun"); }, kPatience)) << Output();
    // The newline completes the line, so the service can refuse it at once instead of waiting for
    // the rest.
    const std::string answer = SendToService("not a request\n");
    EXPECT_TRUE(Contains(answer, "{\"exit\":2}")) << answer;
    // A reload reopens the host log elsewhere; here it must not start writing to it, which the
    // size check at the end covers.
    daemon->Signal(SIGHUP);
    ExpectNotified("RELOADING=1");
    ExpectNotified("READY=1");
    StopDaemon(*daemon);

    const std::string journal = Output();
    for (const std::string& line : {
             std::string("<6>[quarantinectl] serving; "),
             std::string("<6>[quarantinectl] maintenance: 0"),
             "<6>[quarantinectl] retention: deleted archive " + archive + " of '" + sample + "'",
             std::string("<4>[quarantinectl] refused a client: not a request"),
             std::string("<6>[quarantinectl] stopping on signal 15"),
         }) {
        // A line counts only from its beginning, so that the priority is really its prefix: either
        // after a newline or, for the very first line, at position 0.
        EXPECT_TRUE(Contains(journal, "\n" + line) || journal.rfind(line, 0) == 0) << line << "\n" << journal;
    }
    const size_t quarantined = journal.find("Original sample '" + dropped + "' has been quarantined successfully");
    ASSERT_NE(quarantined, std::string::npos) << journal;
    // Steps back from the message to the start of its line. With the newline before it at 99,
    // characters 100 to 102 are compared; with none, npos + 1 wraps to 0, the start of the output.
    EXPECT_EQ(journal.compare(journal.rfind('\n', quarantined) + 1, 3, "<6>"), 0) << journal;
    EXPECT_EQ(HostLog().size(), hostLogBefore) << "the host log is not written under the journal";
}

TEST_F(SystemdServiceTest, AJournalStreamThatIsNotStandardErrorLeavesTheHostLog) {
    const std::string elsewhere = site_.Home() + "/elsewhere";
    // A real file gives a well-formed stream name, so only the mismatch with the daemon's standard
    // error can decide the outcome.
    E2e::WriteFile(elsewhere, "");
    auto daemon = StartDaemon({"JOURNAL_STREAM=" + StreamOf(elsewhere)});
    ExpectNotified("READY=1");
    StopDaemon(*daemon);
    // Both sides are checked: the line is in the host log with its level as a word, and no line
    // with a priority prefix went to the output.
    EXPECT_TRUE(Contains(HostLog(), "INFO    [quarantinectl] serving; ")) << HostLog();
    EXPECT_FALSE(Contains(Output(), "<6>")) << Output();
}

}  // namespace
