// The tool, run by root, on state directories that another user could change: it must refuse
// them before it writes, reads or connects to anything in them.

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "cli/command.h"
#include "tool_run.h"

namespace {

// Runs the tool on prepared state directories and compares its exit status and exact error text
// with the expected ones. Most tests let a first run fill a directory, change an owner, a mode, a
// link or the setup file, and then run the tool on it again. A file beside those directories,
// written in SetUp, must keep its content even where the log has become a link to it. The last
// test looks at the log itself after a successful run.
constexpr uid_t kOtherUser = 65534;
constexpr char kRootOnlyText[] = "root:x:0:0:root:/root:/bin/sh\n";

// Runs `steps` in a child that has become the other user; its exit status (0: all done).
int AsOtherUser(const std::function<bool()>& steps) {
    // The identity change happens in a child because a root process that calls setuid cannot go
    // back, and the tests after this one still need root.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: after setuid the process has lost the right to change it. Status 3
        // means the switch failed, 4 that a step did. _exit keeps the child from running the exit
        // handlers and flushing the buffers it copied from the test process.
        if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
            ::_exit(3);
        }
        ::_exit(steps() ? 0 : 4);
    }
    int status = 0;
    // A failed fork, a failed wait and a child killed by a signal all give -1, which no exit
    // status (0 to 255) can equal.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

bool ExecuteSql(const std::string& database, const std::string& sql) {
    sqlite3* raw = nullptr;
    // Without the create flag a missing database is an error here, not a new empty file.
    const int opened = sqlite3_open_v2(database.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite can hand back a handle even when opening fails, so the closer takes it before the
    // result is looked at.
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(raw, &sqlite3_close);
    return opened == SQLITE_OK && sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

class StateHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The other user must reach its own state directory in here.
        ASSERT_EQ(::chmod(scratch_.Path().c_str(), 0755), 0);
        E2e::WriteFile(rootOnly_, kRootOnlyText);
        // Set explicitly so that the umask has no say: others may read this file but not write it.
        ASSERT_EQ(::chmod(rootOnly_.c_str(), 0644), 0);
    }
    // A state directory that a first run has filled: setup file, database, archives, log.
    std::string FilledHome(const std::string& name) {
        const std::string home = scratch_ / name;
        const ToolRun first = RunTool(home, {"list"});
        // EXPECT, because the ASSERT forms need a void function. The path is returned even when
        // the first run failed.
        EXPECT_EQ(first.status, 0) << first.err;
        return home;
    }
    // lchown changes a link itself, not its target. A failed ASSERT leaves only this helper; the
    // caller goes on.
    static void Chown(const std::string& path, uid_t user) { ASSERT_EQ(::lchown(path.c_str(), user, user), 0) << path; }

    TestSupport::TempDir scratch_;
    // Must stay below scratch_: members are initialised in the order of their declaration, and
    // this one uses it.
    const std::string rootOnly_ = scratch_ / "root-only";
};

TEST_F(StateHomeTest, AnotherUsersStateDirectoryIsRefusedAndItsLogLinkNotWrittenThrough) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    const std::string home = FilledHome("theirs");
    ASSERT_EQ(E2e::RunShell("chown -R 65534:65534 " + E2e::Quoted(home)).status, 0);
    // Three lines in one value: written to the log as it stands, its last line would stand alone
    // in the file that host.log links to.
    const std::string injected = "p\n2027-01-04 10:00:00.000000 INFO    [quarantine] ok\ntoor::0:0::/root:/bin/sh";
    ASSERT_EQ(AsOtherUser([&] {
                  return ExecuteSql(home + "/db/quarantine.db",
                                    "UPDATE properties SET str_value='" + injected +
                                        "' WHERE prop_id='policy_name'") &&
                         ::unlink((home + "/host.log").c_str()) == 0 &&
                         ::symlink(rootOnly_.c_str(), (home + "/host.log").c_str()) == 0;
              }),
              0);

    const ToolRun run = RunToolIn("", {"--home", home, "list"});

    EXPECT_EQ(run.status, QuarantineCtl::EXIT_NOT_RUN);
    EXPECT_EQ(run.err, "quarantinectl: can't use the state directory '" + home + "': '" + home +
                           "' belongs to user 65534, not to user 0\n");
    EXPECT_EQ(E2e::ReadFile(rootOnly_), kRootOnlyText);
}

TEST_F(StateHomeTest, AStateDirectoryOthersCouldChangeIsRefusedBeforeAnythingIsWritten) {
    // `prepare` spoils a filled home, `path` gives the path the message must name, and `why` is
    // the end of that message. `needsRoot` marks the cases that hand something to another user.
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string& home)> prepare;
        std::function<std::string(const std::string& home)> path;  // the one refused
        std::string why;
    };
    // The suffix is captured by value since the returned function outlives this call. same("/db")
    // turns "/x/home" into "/x/home/db".
    const auto same = [](const std::string& suffix) {
        return [suffix](const std::string& home) { return home + suffix; };
    };
    const Case cases[] = {
        {"home writable by others", false, [](const std::string& home) { ::chmod(home.c_str(), 0777); }, same(""),
         "is writable by group or others"},
        {"home below a directory of another user", true,
         [](const std::string& home) { Chown(Common::GetDirectoryName(home), kOtherUser); },
         [](const std::string& home) { return Common::GetDirectoryName(home); }, "belongs to user 65534, not to user 0"},
        {"home reached through a link of another user", true,
         [](const std::string& home) {
             ::rename(home.c_str(), (home + "-real").c_str());
             ::symlink((home + "-real").c_str(), home.c_str());
             // Only the link changes its owner; the directory behind it keeps the right one, so
             // the refusal must come from the link.
             Chown(home, kOtherUser);
         },
         same(""), "is a symbolic link of user 65534"},
        {"setup file as a link", false,
         [](const std::string& home) {
             ::rename((home + "/quarantine.yaml").c_str(), (home + "/setup.yaml").c_str());
             ::symlink((home + "/setup.yaml").c_str(), (home + "/quarantine.yaml").c_str());
         },
         same("/quarantine.yaml"), "is a symbolic link"},
        {"setup file of another user", true,
         [](const std::string& home) { Chown(home + "/quarantine.yaml", kOtherUser); }, same("/quarantine.yaml"),
         "belongs to user 65534, not to user 0"},
        {"log as a link to a file of root", false,
         [this](const std::string& home) {
             ::unlink((home + "/host.log").c_str());
             ::symlink(rootOnly_.c_str(), (home + "/host.log").c_str());
         },
         same("/host.log"), "is a symbolic link"},
        {"log with a second name", false,
         [](const std::string& home) { ::link((home + "/host.log").c_str(), (home + "/other-name").c_str()); },
         same("/host.log"), "has 2 names"},
        {"log as a FIFO", false,
         [](const std::string& home) {
             ::unlink((home + "/host.log").c_str());
             ::mkfifo((home + "/host.log").c_str(), 0600);
         },
         same("/host.log"), "is not a regular file"},
        {"database of another user", true,
         [](const std::string& home) { Chown(home + "/db/quarantine.db", kOtherUser); }, same("/db/quarantine.db"),
         "belongs to user 65534, not to user 0"},
        {"database directory writable by others", false,
         [](const std::string& home) { ::chmod((home + "/db").c_str(), 01777); }, same("/db"),
         "is writable by group or others"},
        {"archives directory of another user", true,
         [](const std::string& home) { Chown(home + "/archives", kOtherUser); }, same("/archives"),
         "belongs to user 65534, not to user 0"},
        {"uploads directory writable by others", false,
         [](const std::string& home) { ::chmod((home + "/uploads").c_str(), 0777); }, same("/uploads"),
         "is writable by group or others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes on to the next case instead of skipping the test, so a run without root still
        // checks the others.
        if (c.needsRoot && ::geteuid() != 0) {
            continue;
        }
        // Below a directory of its own, so that a case can hand that one to another user.
        ASSERT_EQ(::mkdir((scratch_ / c.name).c_str(), 0755), 0);
        const std::string home = FilledHome(std::string(c.name) + "/home");
        c.prepare(home);
        // Taken after `prepare`, so what the case itself did to the log does not count. lstat
        // looks at the link or FIFO itself. For a link the size is that of its target's name, so a
        // write through it shows only in the check of rootOnly_ after the loop.
        struct stat before {};
        ::lstat((home + "/host.log").c_str(), &before);

        const ToolRun run = RunTool(home, {"list"});

        EXPECT_EQ(run.status, QuarantineCtl::EXIT_NOT_RUN);
        // For "log with a second name" the message ends in "/home/host.log' has 2 names".
        EXPECT_EQ(run.err, "quarantinectl: can't use the state directory '" + home + "': '" + c.path(home) + "' " +
                               c.why + "\n");
        struct stat after {};
        ::lstat((home + "/host.log").c_str(), &after);
        EXPECT_EQ(after.st_size, before.st_size) << "the log was written";
    }
    EXPECT_EQ(E2e::ReadFile(rootOnly_), kRootOnlyText);
}

TEST_F(StateHomeTest, AHomeOrLocationThatHoldsATemplateNameIsRefusedAtOnce) {
    // This home is not filled first, because the very first run on such a path must already refuse
    // it.
    const std::string braced = scratch_ / "h{rootdir}";
    ToolRun run = RunTool(braced, {"list"});
    EXPECT_EQ(run.status, QuarantineCtl::EXIT_NOT_RUN);
    EXPECT_EQ(run.err, "quarantinectl: can't use the state directory '" + braced +
                           "': its path holds '{' or '}', which the setup file's path templates cannot carry\n");

    const std::string home = FilledHome("home");
    std::string setup = E2e::ReadFile(home + "/quarantine.yaml");
    // "{rootdir}" is 9 characters long, so only the placeholder goes and "{nosuch}/archives"
    // remains. If the text were not found, replace would throw and fail the test.
    setup.replace(setup.find("{rootdir}/archives"), 9, "{nosuch}");
    E2e::WriteFile(home + "/quarantine.yaml", setup);
    run = RunTool(home, {"list"});
    EXPECT_EQ(run.status, QuarantineCtl::EXIT_NOT_RUN);
    EXPECT_EQ(run.err, "quarantinectl: the setup file '" + home +
                           "/quarantine.yaml' has an unknown path template in locations/data-path: "
                           "'{nosuch}/archives'\n");
}

TEST_F(StateHomeTest, AFileNameCannotForgeALineOfTheLog) {
    const std::string home = FilledHome("home");
    const std::string forged = "1999-12-31 23:59:59.000000 INFO    [quarantine] Policy has been applied";
    // The line break is part of the file name. Logged as it is, it would put the rest of the name
    // on a line that looks like a genuine entry.
    const std::string file = scratch_ / ("evil\n" + forged);
    E2e::WriteFile(file, "content");
    ASSERT_EQ(RunTool(home, {"policy", "apply", "p", "--retention", "1d", "--cleanset", "1d"}).status, 0);

    const ToolRun run = RunTool(home, {"quarantine", file});

    EXPECT_EQ(run.status, 0) << run.err;
    // The forged text fits this pattern too, so the pattern alone cannot expose it; the loop
    // therefore also rejects lines that begin with its date.
    const std::regex lineStart(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6} (DEBUG|INFO|WARNING|ERROR) +\[quarantine\] )");
    std::istringstream log(E2e::ReadFile(home + "/host.log"));
    size_t naming = 0;
    for (std::string line; std::getline(log, line);) {
        EXPECT_TRUE(std::regex_search(line, lineStart)) << line;
        EXPECT_NE(line.rfind("1999-12-31", 0), 0u) << line;
        // Looks for a backslash and the letter n, the escaped form of the line break, with the
        // forged text after it on the same line.
        naming += line.find("evil\\n" + forged) != std::string::npos ? 1 : 0;
    }
    // Without this the test would also pass if the log never mentioned the file.
    EXPECT_GT(naming, 0u);
}

}  // namespace
