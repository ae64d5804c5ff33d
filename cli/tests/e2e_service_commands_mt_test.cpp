// Commands of other quarantinectl runs, sent to the daemon over its socket while it holds the
// state directory.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/service_protocol.h"
#include "e2e_support.h"
#include "testsupport/files.h"
#include "testsupport/service_process.h"
#include "tool_process.h"

namespace {

using E2e::Rows;
using QuarantineCtl::ServiceReply;
using TestSupport::WaitUntil;

// The shared limit for the daemon's start, its exit and the waits on files and database rows. It
// is a ceiling for slow machines, not an expected duration.
constexpr std::chrono::seconds kPatience{120};

// What the service answered one connection.
struct Answer {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1: no exit reply
};

// Gives each test its own state directory with a daemon process on it. The test process never
// loads the add-on itself: tests act through separate tool processes or a raw socket connection,
// then judge the result by exit codes, the files on disk and the rows in the database.
class ServiceCommandsTest : public ::testing::Test {
protected:
    // The socket file appearing is the sign that the daemon can be reached, so no test body runs
    // before that wait ends. Fatal assertions cannot be used in a constructor, hence EXPECT; the
    // daemon's captured output is attached to explain a failed start.
    ServiceCommandsTest()
        : daemon_(std::vector<std::string>{QT_QUARANTINECTL, "--home", site_.Home(), "daemon"},
                  std::vector<std::string>{}, site_.Home() + "/daemon.out") {
        EXPECT_TRUE(WaitUntil([&] { return TestSupport::Exists(Socket()); }, kPatience))
            << E2e::ReadFile(site_.Home() + "/daemon.out");
    }
    // A test that has already stopped the daemon must not have it signalled and waited for a
    // second time.
    ~ServiceCommandsTest() override {
        if (!stopped_) {
            StopDaemon();
        }
    }

    void StopDaemon() {
        stopped_ = true;
        daemon_.Signal(SIGTERM);
        EXPECT_EQ(daemon_.WaitForExit(kPatience), 0) << E2e::ReadFile(site_.Home() + "/daemon.out");
        // A clean stop also removes the socket file, besides exiting with 0.
        EXPECT_FALSE(TestSupport::Exists(Socket()));
    }

    std::string Socket() const { return QuarantineCtl::ServiceSocketPath(site_.Home()); }

    // The tool, as a user runs it: --no-wait fails at once unless the service runs the command.
    std::unique_ptr<E2e::ToolProcess> Tool(const std::vector<std::string>& words) {
        std::vector<std::string> all = {"--no-wait"};
        all.insert(all.end(), words.begin(), words.end());
        // The counter gives each run an output prefix of its own ("tool-1", "tool-2"), so runs
        // that overlap do not mix their captured output.
        return std::make_unique<E2e::ToolProcess>(site_.Home(), all, site_.Home() + "/tool-" + std::to_string(++runs_));
    }

    // The caller owns the returned descriptor; Exchange closes the one it is given. A failed
    // connect is recorded, but the descriptor is still returned.
    int Connect() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zeroed above and at most size - 1 bytes are copied, so the path stays
        // null-terminated.
        std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        return fd;
    }

    // Sends `line` as it is and collects the replies up to the end of the connection.
    static Answer Exchange(int fd, const std::string& line) {
        Answer answer;
        EXPECT_TRUE(QuarantineCtl::WriteLine(fd, line));
        std::string buffered;
        // Output arrives in pieces that are appended per stream in order of arrival. The first
        // reply that is neither Out nor Err carries the exit code and ends the loop; if the
        // connection ends before it, exitCode stays -1.
        while (const std::optional<std::string> reply = QuarantineCtl::ReadLine(fd, buffered, 1 << 20)) {
            const ServiceReply decoded = QuarantineCtl::DecodeReply(*reply);
            if (decoded.kind == ServiceReply::Out) {
                answer.out += decoded.text;
            } else if (decoded.kind == ServiceReply::Err) {
                answer.err += decoded.text;
            } else {
                answer.exitCode = decoded.exitCode;
                break;
            }
        }
        ::close(fd);
        return answer;
    }

    // Declared before daemon_, whose initializer reads site_.Home(). Members are destroyed in
    // reverse order, so the state directory also outlives the process object.
    E2e::Installation site_;
    TestSupport::ServiceProcess daemon_;
    bool stopped_ = false;
    int runs_ = 0;
};

TEST_F(ServiceCommandsTest, CommandsRunInTheServiceAsTheyWouldInProcess) {
    const std::string plain = site_.Sample("plain.bin", "plain sample");
    // Not UTF-8: the name's bytes cross the socket unchanged.
    const std::string latin = site_.Sample("caf\xe9.bin", "latin sample");
    const auto quarantined = Tool({"--json", "quarantine", plain, latin, site_.SamplesPath() + "/missing"});
    // One missing file makes the whole run exit with 1, yet the other two are still quarantined:
    // two JSON records for three paths.
    EXPECT_EQ(quarantined->Wait(), 1) << quarantined->Err();
    EXPECT_NE(quarantined->Err().find("quarantinectl: " + site_.SamplesPath() + "/missing: ErrorNotFound: "),
              std::string::npos)
        << quarantined->Err();
    const std::vector<Json::Value> records = E2e::JsonLines(quarantined->Out());
    ASSERT_EQ(records.size(), 2u) << quarantined->Out();
    EXPECT_FALSE(TestSupport::Exists(plain));
    EXPECT_FALSE(TestSupport::Exists(latin));

    const auto listed = Tool({"--json", "list"});
    EXPECT_EQ(listed->Wait(), 0) << listed->Err();
    EXPECT_EQ(E2e::JsonLines(listed->Out()).size(), 2u) << listed->Out();

    for (const Json::Value& record : records) {
        const auto restored = Tool({"restore", record["archive"].asString()});
        EXPECT_EQ(restored->Wait(), 0) << restored->Err();
    }
    EXPECT_EQ(E2e::ReadFile(plain), "plain sample");
    EXPECT_EQ(E2e::ReadFile(latin), "latin sample");

    // A usage error is the tool's own; an unknown archive is the service's answer.
    const auto usage = Tool({"list", "--sort", "size"});
    // The exit codes tell the two apart: 2 for wrong usage, 1 for a command that ran and failed.
    EXPECT_EQ(usage->Wait(), 2);
    const auto unknown = Tool({"info", "00000000-0000-0000-0000-000000000000"});
    EXPECT_EQ(unknown->Wait(), 1) << unknown->Err();
}

TEST_F(ServiceCommandsTest, ClientsAtOnceAreServedAtOnce) {
    // Counts pairs of processes: 6 quarantines of two files each plus 6 listings, so 12 processes
    // and 2 * 6 = 12 archives at the end.
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<E2e::ToolProcess>> clients;
    for (int i = 0; i < kClients; ++i) {
        const std::string one = site_.Sample("one-" + std::to_string(i), E2e::PseudoRandomBytes(200000, i));
        const std::string two = site_.Sample("two-" + std::to_string(i), "two");
        clients.push_back(Tool({"--json", "quarantine", one, two}));
        clients.push_back(Tool({"--json", "list", "--all"}));
    }
    // Waiting begins only after all the processes were started, so that they can overlap. What the
    // listings print depends on timing, so only their exit codes are checked.
    for (const std::unique_ptr<E2e::ToolProcess>& client : clients) {
        EXPECT_EQ(client->Wait(), 0) << client->Err();
    }
    EXPECT_EQ(site_.Query("SELECT count(*) FROM archives"), (Rows{{std::to_string(2 * kClients)}}));
}

TEST_F(ServiceCommandsTest, RequestsThatAreNotUnderstoodGetAClearError) {
    struct Case {
        std::string line;
        std::string error;
    };
    // Ordered by how far a request gets: not JSON, wrong shape, undecodable word, a command the
    // service refuses, and wrong usage of a command it accepts. Errors are matched as substrings,
    // so the last case needs only to mention the option.
    const std::vector<Case> cases = {
        {"not json", "quarantinectl: not a request: not a JSON object\n"},
        {R"({"words":"list"})", "quarantinectl: not a request: the request has no \"words\" array\n"},
        {R"({"words":["!!!!"]})", "quarantinectl: not a request: bad base64 text\n"},
        {QuarantineCtl::EncodeRequest({{"daemon"}, false}),
         "quarantinectl: the service runs commands only, not the help, the usage or another daemon\n"},
        {QuarantineCtl::EncodeRequest({{"list", "--sort", "size"}, false}), "--sort"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Answer answer = Exchange(Connect(), c.line);
        EXPECT_EQ(answer.exitCode, 2);
        EXPECT_NE(answer.err.find(c.error), std::string::npos) << answer.err;
    }
    // The service still serves.
    const Answer listed = Exchange(Connect(), QuarantineCtl::EncodeRequest({{"--json", "list"}, false}));
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
}

TEST_F(ServiceCommandsTest, AClientThatGoesAwayCancelsNothingItStarted) {
    // 32 MiB, so that the quarantine is likely to be still running when the connection closes.
    const std::string large = site_.Sample("large.bin", E2e::PseudoRandomBytes(32u << 20, 3));
    const int fd = Connect();
    ASSERT_TRUE(QuarantineCtl::WriteLine(fd, QuarantineCtl::EncodeRequest({{"quarantine", large}, false})));
    ::close(fd);
    ASSERT_TRUE(WaitUntil([&] { return !TestSupport::Exists(large); }, kPatience));
    // The file can be gone before the activity's end is recorded, so the row is waited for
    // separately. State 3 with status 0 is a quarantine that ended successfully.
    ASSERT_TRUE(WaitUntil(
        [&] { return site_.Query("SELECT count(*) FROM activities WHERE name='QUARANTINE' AND state=3 AND status=0") ==
                     Rows{{"1"}}; },
        kPatience));
    EXPECT_EQ(site_.Query("SELECT file FROM archives"), (Rows{{"large.bin"}}));
}

TEST_F(ServiceCommandsTest, AStopEndsTheCommandsItRunsAndLosesNothing) {
    const std::string large = site_.Sample("large.bin", E2e::PseudoRandomBytes(96u << 20, 5));
    const auto client = Tool({"quarantine", large});
    // State 2 marks the activity as running; stopping earlier could hit the daemon before the
    // quarantine had begun.
    ASSERT_TRUE(WaitUntil(
        [&] { return site_.Query("SELECT count(*) FROM activities WHERE name='QUARANTINE' AND state=2") == Rows{{"1"}}; },
        kPatience));
    StopDaemon();
    const int exitCode = client->Wait();
    // Ended by the shutdown, or done just before it: in its place or archived, never neither.
    const bool archived = site_.Query("SELECT count(*) FROM archives") == Rows{{"1"}};
    // Comparing the two booleans for inequality demands exactly one of them: the file in place and
    // no archive, or an archive and no file. Both or neither fails.
    EXPECT_NE(TestSupport::Exists(large), archived);
    EXPECT_EQ(exitCode, archived ? 0 : 1) << client->Err();
    if (!archived) {
        EXPECT_NE(client->Err().find(large + ": ErrorShutdown: "), std::string::npos) << client->Err();
    }
}

TEST_F(ServiceCommandsTest, OnlyRootAndTheOwnerOfTheStateDirectoryAreServed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    // Even with the directory and the socket opened up, the peer's credentials decide.
    ASSERT_EQ(::chmod(site_.Home().c_str(), 0711), 0);
    // Connecting to a Unix socket needs write permission on it and search permission on its
    // directory; 0666 and 0711 grant these to other users, so file modes cannot be what refuses
    // the child.
    ASSERT_EQ(::chmod(Socket().c_str(), 0666), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Only a child process can give up root without affecting the remaining tests. Assertion
    // failures in it would not reach the parent, so it sends its result through the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The group goes first: after setuid has dropped root, setgid would no longer be
        // permitted.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(3);
        }
        // The child leaves through _exit on every path, so it never runs the fixture's destructor,
        // which would stop the parent's daemon. Exit code 3 means the identity change failed, 4 an
        // incomplete write.
        const Answer answer = Exchange(Connect(), QuarantineCtl::EncodeRequest({{"list"}, false}));
        const std::string report = std::to_string(answer.exitCode) + " " + answer.err;
        ::_exit(::write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 4);
    }
    ::close(pipeFds[1]);
    std::string report;
    char chunk[512];
    // Reading ends when no write end is open any more, which is why the parent closed its own copy
    // first. Draining the pipe before waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t got; (got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) {
        report.append(chunk, static_cast<size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The report is the exit code, a space and the error text, so the leading 2 is the service's
    // exit reply, not the child's own status.
    EXPECT_EQ(report, "2 quarantinectl: user 65534 may not use the state directory '" + site_.Home() + "'\n");
    ::chmod(site_.Home().c_str(), 0700);
}

}  // namespace
