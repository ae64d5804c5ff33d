// The tool's ways to name files: relative paths, lists of paths and directory trees, run in
// the tool itself and through a running service.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/service_protocol.h"
#include "e2e_support.h"
#include "tool_process.h"
#include "tool_run.h"
#include "testsupport/files.h"
#include "testsupport/tmpfs_mount.h"
#include "testsupport/service_process.h"

namespace {

using E2e::Quoted;
using E2e::Rows;
using TestSupport::Exists;
using TestSupport::WaitUntil;

// Upper bound for waiting on the daemon or the tool; a condition that hasn't come true by then
// fails the test.
constexpr std::chrono::seconds kPatience{120};

// An installation whose service (`quarantinectl daemon`) runs when a test starts it.
class PathsTest : public ::testing::Test {
protected:
    // Returns once the daemon's flag file is there, so a following command finds a service that is
    // up. The daemon then runs until TearDown, so a test that needs both modes must do its local
    // part first.
    void StartDaemon() {
        daemon_ = std::make_unique<TestSupport::ServiceProcess>(
            std::vector<std::string>{QT_QUARANTINECTL, "--home", site_.Home(), "daemon"}, std::vector<std::string>{},
            site_.Home() + "/daemon.out");
        ASSERT_TRUE(WaitUntil([&] { return Exists(site_.Home() + "/autorun/quarantine.autorun"); }, kPatience))
            << TestSupport::ReadFile(site_.Home() + "/daemon.out");
    }
    // Runs after a failed assertion too, so the daemon is stopped in that case as well. In a test
    // that never called StartDaemon the pointer is null and nothing is signalled.
    void TearDown() override {
        if (daemon_) {
            daemon_->Signal(SIGTERM);
            EXPECT_EQ(daemon_->WaitForExit(kPatience), 0);
        }
    }
    // The tool run by the shell in `directory`, after `before` ("printf ... |", say). With the
    // service running, --no-wait makes a run that the service did not serve fail.
    E2e::ShellRun ToolIn(const std::string& directory, const std::string& arguments, const std::string& before = "") {
        // The `cd` comes first, so relative names in `before` and in `arguments` both start from
        // `directory`. A pipeline's status is that of its last command, so with a `printf ... |`
        // in front the status is still the tool's. `before` goes in unquoted and has to bring its
        // own pipe sign.
        return E2e::RunShell("cd " + Quoted(directory) + " && " + before + " " + QT_QUARANTINECTL + " --home " +
                             Quoted(site_.Home()) + " --no-wait " + arguments + " 2>&1");
    }
    // Sorted, so that a result can be compared with a literal list of rows.
    Rows Archived() { return site_.Query("SELECT location, file FROM archives ORDER BY location, file"); }
    std::string Samples() const { return site_.SamplesPath(); }

    E2e::Installation site_;
    // Declared after site_, so it is destroyed before the installation whose directory the daemon
    // uses. Null until StartDaemon.
    std::unique_ptr<TestSupport::ServiceProcess> daemon_;
};

TEST_F(PathsTest, RelativePathsAreMadeFullAgainstTheWorkingDirectoryWithoutFollowingLinks) {
    ASSERT_EQ(::mkdir((Samples() + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub", (Samples() + "/linkdir").c_str()), 0);
    // The last component of the samples path, needed to leave the folder and come back: with
    // samples at /t/samples, the word is "../samples/d" and means /t/samples/d.
    const std::string base = Samples().substr(Samples().rfind('/') + 1);
    struct Case {
        std::string word;
        std::string sample;  // made before the run, in the samples folder
        // Decides three checks at once: exit status 0, the sample gone from its place, and one
        // more row in the archives.
        bool archived;
        std::string location;  // under the samples folder
    };
    // The cases share one installation, and their archives add up. For "sub//./c" the doubled
    // slash and the dot drop out, which leaves location "/sub" and file "c".
    const std::vector<Case> cases = {
        {"./a", "a", true, ""},
        {"sub/../b", "b", true, ""},
        {"sub//./c", "sub/c", true, "/sub"},
        {"../" + base + "/d", "d", true, ""},
        // A link on the way stays in the path, and the add-on refuses it.
        {"linkdir/e", "sub/e", false, ""},
        // The kernel would climb out of the link's target: refused before anything is posted.
        {"linkdir/../f", "f", false, ""},
    };
    // The expected row count after each case: it climbs to 4 over the first four and stays there
    // for the two refused ones, which shows that a refusal registers nothing.
    size_t archivedSoFar = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // The sample exists for the refused words too, so a refusal can't come from a missing
        // file. Here "linkdir/../f" leads to the same f whether links are followed or the text is
        // shortened, and it is refused all the same.
        const std::string sample = site_.Sample(c.sample, "content of " + c.sample);
        const E2e::ShellRun run = ToolIn(Samples(), "quarantine " + Quoted(c.word));
        EXPECT_EQ(run.status == 0, c.archived) << run.out;
        EXPECT_EQ(Exists(sample), !c.archived);
        archivedSoFar += c.archived ? 1 : 0;
        const Rows archived = Archived();
        ASSERT_EQ(archived.size(), archivedSoFar) << run.out;
        if (c.archived) {
            // Without a slash, rfind gives npos and adding 1 wraps to 0, so "a" stays whole;
            // "sub/c" gives "c".
            const std::string name = c.sample.substr(c.sample.rfind('/') + 1);
            // Searched for rather than taken by index, because the rows come sorted by location
            // and name, not in the order of the cases.
            EXPECT_NE(std::find(archived.begin(), archived.end(),
                                std::vector<std::string>{Samples() + c.location, name}),
                      archived.end())
                << run.out;
        }
    }
    // A link given as the file is refused, and its target stays.
    const std::string target = site_.Sample("target", "target");
    ASSERT_EQ(::symlink("target", (Samples() + "/link").c_str()), 0);
    const E2e::ShellRun link = ToolIn(Samples(), "quarantine link");
    EXPECT_EQ(link.status, 1) << link.out;
    EXPECT_TRUE(Exists(target));
}

// The daemon isn't started in these directories, so "./x" and "." can only mean the right places
// if they are resolved against the working directory of the command.
TEST_F(PathsTest, ARunningServiceGetsFullPathsToQuarantineAndToRestoreInto) {
    StartDaemon();
    ASSERT_EQ(::mkdir((Samples() + "/in").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((Samples() + "/out").c_str(), 0755), 0);
    site_.Sample("in/x", "x content");

    const E2e::ShellRun quarantined = ToolIn(Samples() + "/in", "--json quarantine ./x");
    ASSERT_EQ(quarantined.status, 0) << quarantined.out;
    EXPECT_EQ(Archived(), (Rows{{Samples() + "/in", "x"}}));
    const Rows archive = site_.Query("SELECT archive FROM archives");
    ASSERT_EQ(archive.size(), 1u);

    // Run from a different folder than the quarantine, so "." names a place that differs from the
    // file's original location; the checks below tell the two apart.
    const E2e::ShellRun restored = ToolIn(Samples() + "/out", "restore " + archive[0][0] + " --to .");
    ASSERT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(TestSupport::ReadFile(Samples() + "/out/x"), "x content");
    EXPECT_FALSE(Exists(Samples() + "/in/x"));
}

TEST_F(PathsTest, ANulSeparatedListFromAPipeIsQuarantinedItemByItem) {
    // The local round has to come first, as a started daemon stays up for the rest of the test.
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "through the service" : "in the tool");
        // Each round has its own folder, so the query on location below sees only that round's
        // rows.
        const std::string folder = served ? "served" : "local";
        ASSERT_EQ(::mkdir((Samples() + "/" + folder).c_str(), 0755), 0);
        if (served) {
            StartDaemon();
        }
        // A line end inside a name: only a NUL ends an item.
        const std::string odd = site_.Sample(folder + "/two\nlines", "odd");
        const std::string plain = site_.Sample(folder + "/plain", "plain");
        const E2e::ShellRun run =
            ToolIn(Samples(), "quarantine --from-file - -0",
                   "printf '%s\\0' " + Quoted(folder + "/two\nlines") + " " + Quoted(folder + "/plain") +
                       " " + Quoted(folder + "/missing") + " |");
        // The missing item fails on its own, the others are done.
        EXPECT_EQ(run.status, 1) << run.out;
        // The item was given as a relative path, but the message names it by its full one.
        EXPECT_TRUE(Contains(run.out, Samples() + "/" + folder + "/missing")) << run.out;
        EXPECT_FALSE(Exists(odd));
        EXPECT_FALSE(Exists(plain));
        EXPECT_EQ(site_.Query("SELECT file FROM archives WHERE location = '" + Samples() + "/" + folder +
                              "' ORDER BY file"),
                  (Rows{{"plain"}, {"two\nlines"}}));
    }
    // One a line, the last without its line end.
    const std::string first = site_.Sample("local/first", "first");
    const std::string last = site_.Sample("local/last", "last");
    const E2e::ShellRun lines = ToolIn(Samples(), "quarantine --from-file -", "printf 'local/first\\nlocal/last' |");
    EXPECT_EQ(lines.status, 0) << lines.out;
    EXPECT_FALSE(Exists(first));
    EXPECT_FALSE(Exists(last));
}

TEST_F(PathsTest, TheFirstItemsOfAListAreReportedBeforeTheListEnds) {
    // Items that follow the first one, so each round ends with 301 archives in its folder.
    constexpr int kMore = 300;
    for (const bool served : {false, true}) {
        SCOPED_TRACE(served ? "through the service" : "in the tool");
        const std::string folder = Samples() + (served ? "/served" : "/local");
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        if (served) {
            StartDaemon();
        }
        const std::string first = site_.Sample((served ? "served" : "local") + std::string("/first-of-list"), "1");
        std::string rest;
        for (int i = 0; i < kMore; ++i) {
            rest += site_.Sample((served ? "served/f" : "local/f") + std::to_string(i), std::to_string(i)) + "\n";
        }
        const std::string fifo = folder + "/list";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        E2e::ToolProcess tool(site_.Home(), {"--no-wait", "quarantine", "--from-file", fifo}, folder + "/tool");
        // Opened once the tool reads it; a tool that ended without reading it fails the test.
        int writer = -1;
        // Opening a FIFO for writing with O_NONBLOCK fails while nobody has it open for reading,
        // so the open is retried until the tool has. A blocking open would hang for good if the
        // tool had already ended.
        ASSERT_TRUE(WaitUntil([&] { return (writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
                              kPatience))
            << tool.Out() << tool.Err();
        // Back to blocking writes: otherwise a write to a full pipe would fail with EAGAIN instead
        // of waiting for the tool to read on.
        ASSERT_EQ(::fcntl(writer, F_SETFL, 0), 0);
        const std::string line = first + "\n";
        ASSERT_EQ(::write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        // The list is still open: the report of its first item comes all the same.
        EXPECT_TRUE(WaitUntil([&] { return Contains(tool.Out(), "first-of-list"); }, kPatience))
            << tool.Out() << tool.Err();
        // A write may take only part of the text, so each round goes on from where the last one
        // stopped.
        for (size_t at = 0; at < rest.size();) {
            const ssize_t wrote = ::write(writer, rest.data() + at, rest.size() - at);
            ASSERT_GT(wrote, 0);
            at += static_cast<size_t>(wrote);
        }
        ::close(writer);
        // The writer must be closed before this wait, since the tool sees the end of the list only
        // when no writer is left.
        EXPECT_EQ(tool.Wait(), 0) << tool.Err();
        EXPECT_EQ(site_.Query("SELECT count(*) FROM archives WHERE location = '" + folder + "'"),
                  (Rows{{std::to_string(kMore + 1)}}));
    }
}


// Uses its own state directory inside the tree instead of the fixture's, and runs the tool twice
// on the same tree: first within one file system, then across them.
TEST_F(PathsTest, ARecursiveQuarantineTakesRegularFilesOnlyAndSaysWhatItSkipped) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a file system needs root";
    }
    TestSupport::TempDir scratch;
    const std::string top = scratch / "top";
    // The state directory inside the tree: never entered.
    const std::string home = top + "/state";
    // Parents come before their children, as mkdir makes one level only.
    for (const std::string& directory : {top, top + "/sub", top + "/mnt"}) {
        ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
    }
    E2e::WriteFile(top + "/a", "a");
    E2e::WriteFile(top + "/sub/b", "b");
    E2e::WriteFile(scratch / "outside", "outside");
    ASSERT_EQ(::symlink("../outside", (top + "/sub/to-outside").c_str()), 0);
    // Points back to the top of the tree, so a walk that followed links would go round in a
    // circle.
    ASSERT_EQ(::symlink("..", (top + "/sub/up").c_str()), 0);
    ASSERT_EQ(::mkfifo((top + "/fifo").c_str(), 0600), 0);
    // Has to be mounted before "m" is written, or the file would land in the directory underneath.
    // Declared after scratch, so it is destroyed before the directory that holds its mount point.
    const TestSupport::TmpfsMount mount(top + "/mnt", "1m");
    if (!mount.Mounted()) {
        GTEST_SKIP() << "can't mount a tmpfs here: " << std::strerror(errno);
    }
    E2e::WriteFile(top + "/mnt/m", "m");
    // Creates the state directory before the walk, so that there is one to skip, and tells where
    // the database for the queries is.
    const QuarantineCtl::StateSetup setup = QuarantineCtl::ReadStateSetup(QuarantineCtl::PrepareStateHome(home));

    const ToolRun walked = RunTool(home, {"quarantine", "--recursive", top});
    EXPECT_EQ(walked.status, 0) << walked.err;
    // The links are sub/to-outside and sub/up, the FIFO is top/fifo, the entry on another file
    // system is mnt, and the state directory is top/state.
    EXPECT_TRUE(Contains(walked.err, "skipped 2 symbolic links, 1 FIFO, socket or device, 1 entry on another file "
                                     "system, 1 quarantine state directory"))
        << walked.err;
    EXPECT_EQ(E2e::Query(setup.storagePath, "SELECT location, file FROM archives ORDER BY location, file"),
              (Rows{{top, "a"}, {top + "/sub", "b"}}));
    EXPECT_TRUE(Exists(scratch / "outside"));
    EXPECT_TRUE(Exists(top + "/fifo"));
    EXPECT_TRUE(Exists(top + "/mnt/m"));

    const ToolRun crossed = RunTool(home, {"quarantine", "--recursive", "--cross-file-systems", top});
    EXPECT_EQ(crossed.status, 0) << crossed.err;
    EXPECT_FALSE(Exists(top + "/mnt/m"));
    // The first run archived a and b; crossing into the mount adds only m, which makes three.
    EXPECT_EQ(E2e::Query(setup.storagePath, "SELECT count(*) FROM archives"), (Rows{{"3"}}));
}

// Writes the request to the service's socket directly, so that --from-file reaches the service as
// it stands.
TEST_F(PathsTest, TheServiceReadsNoListItself) {
    StartDaemon();
    // The inner call runs first: it makes the file "listed", and the path it returns becomes the
    // only line of the list.
    const std::string list = site_.Sample("list", site_.Sample("listed", "listed") + "\n");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = QuarantineCtl::ServiceSocketPath(site_.Home());
    // The extra byte copies the terminating NUL.
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(QuarantineCtl::WriteLine(
        fd, QuarantineCtl::EncodeRequest({{"quarantine", "--from-file", list}, false})));
    // Lives outside the loop because every ReadLine call gets the same buffer.
    std::string buffered;
    std::string err;
    std::optional<int> exitCode;
    // Replies are read until one carries the exit code. Error text may come in several replies and
    // is joined; other kinds are passed over, and a missing line fails the test instead of looping
    // on.
    while (!exitCode) {
        const std::optional<std::string> line = QuarantineCtl::ReadLine(fd, buffered, QuarantineCtl::MAX_SERVICE_REPLY);
        ASSERT_TRUE(line);
        const QuarantineCtl::ServiceReply reply = QuarantineCtl::DecodeReply(*line);
        if (reply.kind == QuarantineCtl::ServiceReply::Err) {
            err += reply.text;
        } else if (reply.kind == QuarantineCtl::ServiceReply::Exit) {
            exitCode = reply.exitCode;
        }
    }
    ::close(fd);
    // Differs from the status 1 that a failed item gives in the tests above: the whole request is
    // turned down.
    EXPECT_EQ(*exitCode, 2) << err;
    EXPECT_TRUE(Contains(err, "reads no list")) << err;
    // The listed file is still in place, so nothing from the list was acted on.
    EXPECT_TRUE(Exists(site_.SamplesPath() + "/listed"));
}

}  // namespace
