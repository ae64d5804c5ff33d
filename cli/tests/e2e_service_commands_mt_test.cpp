// Commands of other quarantinectl runs, sent to the daemon over its socket while it holds the
// state directory.
#include <poll.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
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

#include "cli/command_service.h"
#include "cli/output_sink.h"
#include "cli/service_client.h"
#include "cli/service_protocol.h"
#include "common/error.h"
#include "common/thread.h"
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

int ConnectTo(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
}

// Collects the replies up to the exit reply or the end of the connection.
Answer ReadAnswer(int fd) {
    Answer answer;
    std::string buffered;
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
    return answer;
}

// Sends `line` as it is and collects the replies.
Answer Exchange(int fd, const std::string& line) {
    EXPECT_TRUE(QuarantineCtl::WriteLine(fd, line));
    Answer answer = ReadAnswer(fd);
    ::close(fd);
    return answer;
}

class ServiceCommandsTest : public ::testing::Test {
protected:
    ServiceCommandsTest()
        : daemon_(std::vector<std::string>{QT_QUARANTINECTL, "--home", site_.Home(), "daemon"},
                  std::vector<std::string>{}, site_.Home() + "/daemon.out") {
        // The socket is there from the daemon's start; the note once its add-on is up.
        EXPECT_TRUE(WaitUntil(
            [&] { return E2e::ReadFile(site_.Home() + "/daemon.out").find("serving; ") != std::string::npos; },
            kPatience))
            << E2e::ReadFile(site_.Home() + "/daemon.out");
    }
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

    int Connect() const { return ConnectTo(Socket()); }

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
    const std::vector<Case> cases = {
        {"not json", "quarantinectl: not a request: not a JSON object\n"},
        {R"({"words":"list"})", "quarantinectl: not a request: the request has no \"words\" array\n"},
        {R"({"words":["!!!!"]})", "quarantinectl: not a request: bad base64 text\n"},
        {QuarantineCtl::EncodeRequest({{"daemon"}, false}),
         "quarantinectl: the service runs commands only, not the usage or another daemon\n"},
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

// ---- The service in this process, with limits of the test's ----------------------------------

// The service on an add-on this process started, so that a test can choose its limits, make
// its threads fail and stop it.
class CommandServiceTest : public ::testing::Test {
protected:
    ~CommandServiceTest() override {
        Common::SetThreadCreationFaultForTesting(nullptr);
        service_.reset();
    }

    void StartService(const QuarantineCtl::ServiceLimits& limits = {}) {
        QuarantineCtl::AddonHost& host = site_.Start();
        session_ = std::make_unique<QuarantineCtl::Session>(QuarantineCtl::Session{
            options_, site_.Home(), site_.Setup(), site_.Q(), site_.Lower(), site_.Cleanset(),
            *host.Tables().sampleUpload});
        service_ = std::make_unique<QuarantineCtl::CommandService>(site_.Home(), limits);
        service_->Serve(*session_);
    }
    int Connect() const { return ConnectTo(QuarantineCtl::ServiceSocketPath(site_.Home())); }

    // Archives enough files with paths near the longest there are that `list --all` prints
    // more than a megabyte; what the tool prints for it run by itself.
    std::string ArchiveFilesWithLongPaths() {
        std::string directory = site_.SamplesPath();
        for (int level = 0; level < 15; ++level) {
            directory += "/" + std::string(250, static_cast<char>('a' + level));
            EXPECT_EQ(::mkdir(directory.c_str(), 0755), 0) << std::strerror(errno);
        }
        std::vector<std::string> words = {"--quiet", "quarantine"};
        for (int i = 0; i < 300; ++i) {
            words.push_back(site_.Sample(directory.substr(site_.SamplesPath().size() + 1) + "/" +
                                             std::to_string(i) + std::string(200, 'z'),
                                         "long " + std::to_string(i)));
        }
        E2e::ToolProcess quarantined(site_.Home(), words, site_.Home() + "/quarantined");
        EXPECT_EQ(quarantined.Wait(), 0) << quarantined.Err();
        E2e::ToolProcess listed(site_.Home(), {"list", "--all"}, site_.Home() + "/listed");
        EXPECT_EQ(listed.Wait(), 0) << listed.Err();
        const std::string table = listed.Out();
        EXPECT_GT(table.size(), QuarantineCtl::MAX_SERVICE_REPLY);
        return table;
    }

    QuarantineCtl::GlobalOptions options_;
    E2e::Installation site_;
    std::unique_ptr<QuarantineCtl::Session> session_;
    std::unique_ptr<QuarantineCtl::CommandService> service_;
};

// An output sink that keeps what it is given.
class KeptOutput : public QuarantineCtl::OutputSink {
public:
    void Out(const std::string& text) override { out += text; }
    void Err(const std::string& text) override { err += text; }
    bool ErrIsTerminal() const override { return false; }
    std::string out;
    std::string err;
};

TEST_F(CommandServiceTest, OutputOfMoreThanAMegabyteReachesTheClientWhole) {
    const std::string table = ArchiveFilesWithLongPaths();
    StartService();
    KeptOutput kept;
    std::optional<int> exitCode;
    {
        const QuarantineCtl::ScopedOutputSink toKept(kept);
        exitCode = QuarantineCtl::RunInService(site_.Home(), {"list", "--all"});
    }
    EXPECT_EQ(exitCode, std::optional<int>(0)) << kept.err;
    EXPECT_EQ(kept.out.size(), table.size());
    EXPECT_TRUE(kept.out == table);
}

// A client that reads nothing of a large output holds its command only until a send has
// waited for the send timeout, and a stop only for the stop's grace.
TEST_F(CommandServiceTest, AClientThatDoesNotReadHoldsNeitherItsCommandNorTheStop) {
    ArchiveFilesWithLongPaths();
    struct Case {
        const char* name;
        std::chrono::milliseconds sendTimeout;
        bool stop;
    };
    const std::vector<Case> cases = {
        {"send timeout", std::chrono::milliseconds(200), false},
        {"stop", std::chrono::hours(1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartService({std::chrono::seconds(10), c.sendTimeout, std::chrono::milliseconds(200)});
        const int fd = Connect();
        ASSERT_TRUE(QuarantineCtl::WriteLine(fd, QuarantineCtl::EncodeRequest({{"list", "--all"}, false})));
        // The service has begun to send and is held by the full socket.
        ASSERT_TRUE(WaitUntil([&] {
            int queued = 0;
            return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
        }, kPatience));
        if (c.stop) {
            service_->Stop();
        }
        // The service has closed its end (the end is seen past what is still unread).
        pollfd closed{fd, POLLRDHUP, 0};
        EXPECT_EQ(::poll(&closed, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1);
        EXPECT_NE(closed.revents & POLLRDHUP, 0);
        ::close(fd);
        service_.reset();
    }
}

// For a reload of the add-on: Suspend returns only once the command that runs has ended, and
// a client that comes meanwhile is served after Resume, on the add-on started since.
TEST_F(CommandServiceTest, SuspendWaitsForTheRunningCommandAndResumeServesOnTheNewSession) {
    ArchiveFilesWithLongPaths();
    // The held command ends once a send has waited this long.
    StartService({std::chrono::seconds(10), std::chrono::seconds(2), std::chrono::seconds(5)});
    const int held = Connect();
    ASSERT_TRUE(QuarantineCtl::WriteLine(held, QuarantineCtl::EncodeRequest({{"list", "--all"}, false})));
    ASSERT_TRUE(WaitUntil([&] {
        int queued = 0;
        return ::ioctl(held, FIONREAD, &queued) == 0 && queued > 0;
    }, kPatience));

    service_->Suspend();
    // The service closed its end before the command counted as ended.
    pollfd closed{held, POLLRDHUP, 0};
    EXPECT_EQ(::poll(&closed, 1, 0), 1);
    ::close(held);

    const int waiting = Connect();
    ASSERT_TRUE(QuarantineCtl::WriteLine(waiting, QuarantineCtl::EncodeRequest({{"--json", "stats"}, false})));
    // The add-on of the suspended session is gone; a command run on it now would fail or crash.
    QuarantineCtl::AddonHost& host = site_.Start();
    const QuarantineCtl::Session restarted{options_, site_.Home(), site_.Setup(), site_.Q(), site_.Lower(),
                                           site_.Cleanset(), *host.Tables().sampleUpload};
    service_->Resume(restarted);
    const Answer answer = ReadAnswer(waiting);
    EXPECT_EQ(answer.exitCode, 0) << answer.err;
    EXPECT_EQ(answer.out, "{\"archives\":300}\n");
    ::close(waiting);
    service_.reset();
}

// A client that sends its request a byte at a time is cut off at the request's deadline, not
// held as long as each byte comes within a read's timeout.
TEST_F(CommandServiceTest, TheRequestDeadlineCoversTheWholeRequest) {
    QuarantineCtl::ServiceLimits limits;
    limits.requestDeadline = std::chrono::milliseconds(300);
    StartService(limits);
    const int fd = Connect();
    const std::string start = R"({"words":[")";
    ASSERT_TRUE(::send(fd, start.data(), start.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(start.size()));
    // A byte every 10 ms until the service answers; never a whole line.
    bool answered = false;
    for (auto patience = std::chrono::steady_clock::now() + kPatience;
         !answered && std::chrono::steady_clock::now() < patience;) {
        pollfd readable{fd, POLLIN, 0};
        answered = ::poll(&readable, 1, 10) == 1;
        if (!answered) {
            ASSERT_EQ(::send(fd, "A", 1, MSG_NOSIGNAL), 1);
        }
    }
    ASSERT_TRUE(answered);
    const Answer answer = ReadAnswer(fd);
    EXPECT_EQ(answer.exitCode, 2);
    EXPECT_EQ(answer.err, "quarantinectl: not a request: the line did not come in time\n");
    ::close(fd);
}

// The end of the connection follows the exit reply at once, whatever other clients do.
TEST_F(CommandServiceTest, TheConnectionEndsRightAfterTheExitReply) {
    StartService();
    const int fd = Connect();
    ASSERT_TRUE(QuarantineCtl::WriteLine(fd, QuarantineCtl::EncodeRequest({{"--json", "list"}, false})));
    EXPECT_EQ(ReadAnswer(fd).exitCode, 0);
    pollfd ended{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1);
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
}

// A request line is refused once it is longer than the cap, by however little.
TEST_F(CommandServiceTest, ARequestLineLongerThanTheCapIsRefused) {
    StartService();
    const std::string request = QuarantineCtl::EncodeRequest({{"--json", "list"}, false});
    struct Case {
        size_t length;  // without the '\n'; blanks fill the object up to it
        int exitCode;
        std::string err;
    };
    const std::vector<Case> cases = {
        {QuarantineCtl::MAX_SERVICE_REQUEST, 0, ""},
        {QuarantineCtl::MAX_SERVICE_REQUEST + 1, 2, "quarantinectl: not a request: a line longer than 1048576 bytes\n"},
        {QuarantineCtl::MAX_SERVICE_REQUEST + 1000, 2,
         "quarantinectl: not a request: a line longer than 1048576 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::string line = request;
        line.insert(line.size() - 1, c.length - request.size(), ' ');
        // The cap's worth first, taken in by the service, then the rest of the line at once:
        // a reader that looks at the cap only between receives takes the rest as well.
        const int fd = Connect();
        const std::string first = line.substr(0, QuarantineCtl::MAX_SERVICE_REQUEST);
        for (size_t sent = 0; sent < first.size();) {
            const ssize_t wrote = ::send(fd, first.data() + sent, first.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(wrote, 0) << std::strerror(errno);
            sent += static_cast<size_t>(wrote);
        }
        ASSERT_TRUE(WaitUntil([&] {
            int unread = -1;
            return ::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread == 0;
        }, kPatience));
        const Answer answer = Exchange(fd, line.substr(QuarantineCtl::MAX_SERVICE_REQUEST));
        EXPECT_EQ(answer.exitCode, c.exitCode) << answer.err;
        EXPECT_EQ(answer.err, c.err);
    }
}

// The service answers the help as the tool does by itself.
TEST_F(CommandServiceTest, HelpIsAnsweredAsTheToolPrintsIt) {
    StartService();
    const std::vector<std::vector<std::string>> cases = {{"--help"}, {"list", "--help"}, {"policy", "--help"}};
    for (const std::vector<std::string>& words : cases) {
        SCOPED_TRACE(words.front() + " " + words.back());
        std::vector<std::string> all = {"--home", site_.Home()};
        all.insert(all.end(), words.begin(), words.end());
        const Answer answer = Exchange(Connect(), QuarantineCtl::EncodeRequest({all, false}));
        E2e::ToolProcess local(site_.Home(), words, site_.Home() + "/local");
        EXPECT_EQ(local.Wait(), 0);
        EXPECT_EQ(answer.exitCode, 0) << answer.err;
        EXPECT_EQ(answer.err, "");
        EXPECT_EQ(answer.out, local.Out());
        EXPECT_NE(answer.out.find("Usage"), std::string::npos) << answer.out;
    }
}

// With no thread for a command the client hears that the service is busy, and the next one is
// served.
TEST_F(CommandServiceTest, AClientWithNoThreadForItsCommandIsToldTheServiceIsBusy) {
    StartService();
    const auto runInService = [&](KeptOutput& kept) {
        const QuarantineCtl::ScopedOutputSink toKept(kept);
        return QuarantineCtl::RunInService(site_.Home(), {"--json", "list"});
    };
    Common::SetThreadCreationFaultForTesting(
        [](const std::string& name) { return name == "qctl.command" ? EAGAIN : 0; });
    KeptOutput busy;
    EXPECT_EQ(runInService(busy), std::optional<int>(2));
    EXPECT_EQ(busy.err.rfind("quarantinectl: the service is busy (no thread for the command: ", 0), 0u) << busy.err;
    EXPECT_NE(busy.err.find(Common::FormatPosixErrorMessage(EAGAIN) + "); try again later\n"), std::string::npos)
        << busy.err;
    Common::SetThreadCreationFaultForTesting(nullptr);
    KeptOutput served;
    EXPECT_EQ(runInService(served), std::optional<int>(0)) << served.err;
}

}  // namespace
