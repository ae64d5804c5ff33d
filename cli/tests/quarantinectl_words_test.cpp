// What the tool says in words: failures named with what to do, --version, help and
// suggestions, and the JSON names shared by its commands. Run as a user would run it.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "e2e_support.h"
#include "tool_run.h"
#include "testsupport/tmpfs_mount.h"

namespace {

// Gives each test its own scratch directory with the state directory below it. Nothing creates the
// state directory in advance: the first command that needs it does, and a test may check that it
// is still absent.
class QuarantinectlWordsTest : public ::testing::Test {
protected:
    std::string Home() const { return scratch_ / "home"; }
    ToolRun Tool(const std::vector<std::string>& words) const { return RunTool(Home(), words); }
    // Quarantines a new file with `content`; its archive ID.
    std::string Quarantined(const std::string& name, const std::string& content) {
        // The file is gone from this path once the command succeeds, so a test can tell a restore
        // by its return. A failed run is reported but does not stop the test; without exactly one
        // record the result is an empty ID.
        const std::string path = scratch_ / name;
        E2e::WriteFile(path, content);
        const ToolRun run = Tool({"quarantine", path, "--json"});
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<Json::Value> records = JsonLines(run.out);
        return records.size() == 1 ? records.front()["archive"].asString() : std::string();
    }
    // Path of the archive on disk, for tests that change its bytes behind the tool's back.
    std::string ArchiveFile(const std::string& archive) const { return Home() + "/archives/" + archive + ".zip"; }

    TestSupport::TempDir scratch_;
};

// A damaged archive is named as damaged, with how to check the others, and keeps its status name;
// the reader's own texts do not reach the user.
TEST_F(QuarantinectlWordsTest, ADamagedArchiveIsNamedWithWhatToDo) {
    // The damage functions capture nothing, so they convert to plain function pointers. The words
    // are what must follow the common error text; an empty string asks for the common text alone.
    const struct {
        const char* name;
        std::string (*damage)(std::string bytes);
        const char* words;
    } cases[] = {
        {"not a zip", [](std::string) { return std::string(300, 'J'); }, "(it is not a ZIP file)"},
        {"cut short", [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); }, "(it is not a ZIP file)"},
        {"flipped data",
         [](std::string bytes) {
             // An exclusive or with a non-zero value changes the byte whatever it was. The random
             // sample hardly compresses, so the archive is mostly its data and a third of the way
             // in should fall there, while the ZIP directory at the end stays whole and the file
             // still opens as a ZIP.
             bytes[bytes.size() / 3] = static_cast<char>(bytes[bytes.size() / 3] ^ 0x5a);
             return bytes;
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round quarantines a sample of its own, because the damage ruins the archive for any
        // later use.
        const std::string archive = Quarantined(std::string("sample-") + c.name, E2e::PseudoRandomBytes(40000, 3));
        ASSERT_FALSE(archive.empty());
        E2e::WriteFile(ArchiveFile(archive), c.damage(E2e::ReadFile(ArchiveFile(archive))));
        const ToolRun run = Tool({"restore", archive});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(run.err, "quarantinectl: " + archive + ": ErrorInternal: the archive is damaged " +
                                          c.words))
            << run.err;
        EXPECT_TRUE(Contains(run.err, "'quarantinectl verify ID' checks it")) << run.err;
        // Messages of the libraries below the tool, which mean nothing to a user and must have
        // been replaced.
        for (const char* raw : {"zlib error", "Bad HMAC CRC", "Can't open zip file", "file is not a zip file"}) {
            EXPECT_FALSE(Contains(run.err, raw)) << run.err;
        }
        // The result of verify goes to standard output, as it is the answer asked for, while
        // restore reports its failure on standard error. Both end with 1.
        const ToolRun verify = Tool({"verify", archive});
        EXPECT_EQ(verify.status, 1);
        EXPECT_TRUE(Contains(verify.out, archive + ": damaged: it")) << verify.out;
        // Quarantining took the sample away, and a failed restore must not leave a partial file in
        // its place.
        EXPECT_FALSE(E2e::Exists(scratch_ / (std::string("sample-") + c.name)));
    }
}


TEST_F(QuarantinectlWordsTest, AFullDiskSaysNoSpaceLeftWhere) {
    // Full long before the file is restored.
    const TestSupport::TmpfsMount small(scratch_ / "small", "64k");
    if (!small.Mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    // The sample has 1 << 20 = 1048576 bytes, sixteen times the 64 KiB of the mount, so the
    // restore runs out of space however the file system rounds its blocks.
    const std::string archive = Quarantined("large.bin", E2e::PseudoRandomBytes(1 << 20, 5));
    const ToolRun run = Tool({"restore", archive, "--to", scratch_ / "small"});
    EXPECT_EQ(run.status, 1);
    // The message must name the file being written, not just the directory given with --to.
    EXPECT_TRUE(Contains(run.err, "quarantinectl: " + archive + ": ErrorDriverIO: no space left on the device of '" +
                                      scratch_ / "small/large.bin" + "': free some space there and try again"))
        << run.err;
    // The archive is still there to restore elsewhere.
    EXPECT_EQ(Tool({"info", archive}).status, 0);
}

TEST_F(QuarantinectlWordsTest, WhatIsNotThereIsNamed) {
    // An empty quarantine is no failure. The remark goes to standard error so that a script
    // reading the output gets nothing, and with --json even the remark is left out.
    const ToolRun empty = Tool({"list"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "quarantinectl: no archives in quarantine\n");
    EXPECT_EQ(Tool({"list", "--json"}).err, "");

    const std::string archive = Quarantined("once.txt", "once");
    EXPECT_EQ(Tool({"delete", archive}).status, 0);
    // The tool must still know an archive that is gone and say so, instead of calling its ID
    // unknown.
    const ToolRun again = Tool({"delete", archive});
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Contains(again.err, "quarantinectl: " + archive + ": ErrorNoArchive: archive '" + archive +
                                        "' was restored or deleted already"))
        << again.err;
    const std::string restored = Quarantined("back.txt", "back");
    ASSERT_EQ(Tool({"restore", restored}).status, 0);
    // Deleting after a restore fails because the archive is no longer in quarantine, and it must
    // not touch the file that was given back.
    EXPECT_EQ(Tool({"delete", restored}).status, 1);
    EXPECT_EQ(E2e::ReadFile(scratch_ / "back.txt"), "back");

    // Well formed as an ID but never posted as a request, so the error is about the missing
    // request and not about the ID's form.
    const std::string unknown = "00000000-0000-4000-8000-00000000000a";
    const ToolRun abort = Tool({"abort", unknown});
    EXPECT_EQ(abort.status, 1);
    EXPECT_TRUE(Contains(abort.err, "quarantinectl: " + unknown + ": ErrorTaskNotFound: no posted request '" +
                                        unknown + "' waits to be launched"))
        << abort.err;

    // One to three characters, all hexadecimal digits, so only the length can be at fault. This is
    // a usage error with status 2, not a failed search.
    for (const char* start : {"0e", "a", "abc"}) {
        SCOPED_TRACE(start);
        const ToolRun info = Tool({"info", start});
        EXPECT_EQ(info.status, 2);
        EXPECT_TRUE(Contains(info.err, std::string("'") + start +
                                           "' is too short: the start of an archive ID needs at least 4 characters"))
            << info.err;
    }
}

// Without a digest the file is hashed: a restored file is known by its content at its path.
TEST_F(QuarantinectlWordsTest, CleansetCheckHashesTheFileItself) {
    const std::string archive = Quarantined("clean.txt", "clean content");
    // The restore is what makes the file known as restored; the check below relies on it.
    ASSERT_EQ(Tool({"restore", archive}).status, 0);
    const std::string path = scratch_ / "clean.txt";
    const ToolRun restored = Tool({"cleanset", "check", path, "--json"});
    EXPECT_EQ(restored.status, 0) << restored.err;
    ASSERT_EQ(JsonLines(restored.out).size(), 1u) << restored.out;
    EXPECT_TRUE(JsonLines(restored.out).front()["restored"].asBool());

    // Same path, other content: the new hash no longer matches the restored one. The answer is no,
    // yet the status stays 0, because the check itself worked.
    E2e::WriteFile(path, "changed content");
    const ToolRun changed = Tool({"cleanset", "check", path, "--json"});
    EXPECT_EQ(changed.status, 0) << changed.err;
    ASSERT_EQ(JsonLines(changed.out).size(), 1u) << changed.out;
    EXPECT_FALSE(JsonLines(changed.out).front()["restored"].asBool());

    // The link points to a readable regular file, so the refusal below can only come from the link
    // itself.
    ASSERT_EQ(::symlink(path.c_str(), (scratch_ / "link.txt").c_str()), 0);
    const struct {
        std::string path;
        const char* cause;
    } unreadable[] = {
        {scratch_ / "none.txt", "No such file or directory"},
        {scratch_ / "link.txt", "a symbolic link on the way"},
        {scratch_.Path(), "not a regular file"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.path);
        const ToolRun run = Tool({"cleanset", "check", c.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(Contains(run.err, "cannot hash '" + c.path + "': " + c.cause)) << run.err;
        // A file that cannot be hashed gets no answer at all, since a printed no could be taken
        // for a result.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

TEST_F(QuarantinectlWordsTest, VersionNamesTheToolTheAddonAndItsCompression) {
    for (const char* flag : {"--version", "-V"}) {
        SCOPED_TRACE(flag);
        const ToolRun run = Tool({flag});
        EXPECT_EQ(run.status, 0) << run.err;
        // With a start position of 0, rfind tries only the beginning of the text, so a result of 0
        // means that the output starts with these lines.
        EXPECT_EQ(run.out.rfind(std::string("quarantinectl ") + QT_PROJECT_VERSION + "\nadd-on:      " +
                                    QT_PROJECT_VERSION + ", build ",
                                0),
                  0u)
            << run.out;
        EXPECT_TRUE(Contains(run.out, "compression: ISA-L ")) << run.out;
    }
    const ToolRun json = Tool({"--version", "--json"});
    ASSERT_EQ(JsonLines(json.out).size(), 1u) << json.out;
    const Json::Value version = JsonLines(json.out).front();
    EXPECT_EQ(version["version"].asString(), QT_PROJECT_VERSION);
    EXPECT_EQ(version["addon"]["version"].asString(), QT_PROJECT_VERSION);
    EXPECT_EQ(version["addon"]["path"].asString(), QT_ADDON_PATH);
    EXPECT_EQ(version["addon"]["build"].asString().size(), 40u) << json.out;
    EXPECT_EQ(version["compression"].asString().rfind("ISA-L ", 0), 0u) << json.out;
    // Nothing was started: no state directory was made.
    EXPECT_FALSE(E2e::Exists(Home()));

    // Another add-on file says only what it has: an add-on without the note, and no ELF file.
    const ToolRun gated = RunToolIn("QUARANTINE_HOME=" + Quoted(Home()) + " QUARANTINE_ADDON=" + QT_GATED_ADDON,
                                    {"--version", "--json"});
    EXPECT_EQ(gated.status, 0) << gated.err;
    ASSERT_EQ(JsonLines(gated.out).size(), 1u) << gated.out;
    EXPECT_TRUE(JsonLines(gated.out).front()["addon"]["version"].isNull()) << gated.out;
    // Another file must give another build, which shows that the value is read from the add-on
    // named in the environment and is not fixed in the tool.
    EXPECT_NE(JsonLines(gated.out).front()["addon"]["build"], version["addon"]["build"]) << gated.out;
    const std::string text = scratch_ / "addon.so";
    E2e::WriteFile(text, "not an add-on");
    const ToolRun bad = RunToolIn("QUARANTINE_ADDON=" + Quoted(text), {"--version"});
    // The version is still printed, with unknown for what could not be read, but the status tells
    // a script that something was wrong.
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(Contains(bad.out, "add-on:      unknown, build unknown")) << bad.out;
    EXPECT_TRUE(Contains(bad.err, "the add-on '" + text + "' is not a 64-bit ELF file")) << bad.err;
}

TEST_F(QuarantinectlWordsTest, HelpCommandIsTheCommandsOwnHelp) {
    // The empty entry compares a bare help with a bare --help. For policy apply the two calls are
    // help policy apply and policy apply --help.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{}, {"list"}, {"policy"}, {"policy", "apply"}, {"cleanset", "check"}}) {
        SCOPED_TRACE(command.empty() ? "quarantinectl" : command.back());
        std::vector<std::string> help = {"help"};
        help.insert(help.end(), command.begin(), command.end());
        std::vector<std::string> flag = command;
        flag.push_back("--help");
        const ToolRun asked = Tool(help);
        EXPECT_EQ(asked.status, 0) << asked.err;
        EXPECT_EQ(asked.out, Tool(flag).out);
        EXPECT_TRUE(Contains(asked.out, "Usage: quarantinectl")) << asked.out;
    }
}

TEST_F(QuarantinectlWordsTest, AMistypedCommandGetsASuggestionAndItsUsageLine) {
    // Both texts are looked up as parts of the error output. The line break right after
    // 'frobnicate' proves that no suggestion follows, and upl gets two because both commands start
    // with it. A wrong word after policy is compared with the subcommands of policy and shows
    // their usage line.
    const struct {
        std::vector<std::string> words;
        std::string error;
        std::string usage;
    } cases[] = {
        {{"lst"}, "unknown command 'lst'; did you mean 'list'?", "Usage: quarantinectl [OPTIONS] [SUBCOMMAND]\n"},
        {{"resotre", "x"}, "unknown command 'resotre'; did you mean 'restore'?", "commands: quarantine, list,"},
        {{"upl"}, "unknown command 'upl'; did you mean 'upload' or 'upload-constraints'?", "Usage: quarantinectl"},
        {{"frobnicate"}, "unknown command 'frobnicate'\n", "Usage: quarantinectl"},
        {{"help", "polcy"}, "unknown command 'polcy'; did you mean 'policy'?", "Usage: quarantinectl"},
        {{"policy", "aply"}, "unknown command 'policy aply'; did you mean 'apply'?",
         "Usage: quarantinectl policy [OPTIONS] SUBCOMMAND\nsubcommands: apply, revoke, show\n"},
        {{"policy"}, "quarantinectl: A subcommand is required",
         "Usage: quarantinectl policy [OPTIONS] SUBCOMMAND\nsubcommands: apply, revoke, show\n"},
        {{"info"}, "ID is required", "Usage: quarantinectl info [OPTIONS] ID\nRun 'quarantinectl help info'"},
        {{"list", "--bogus"}, "--bogus", "Usage: quarantinectl list [OPTIONS]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.front() + (c.words.size() > 1 ? " " + c.words[1] : ""));
        const ToolRun run = Tool(c.words);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(Contains(run.err, c.error)) << run.err;
        EXPECT_TRUE(Contains(run.err, c.usage)) << run.err;
        // Errors and usage lines belong on standard error, so that a mistyped command in a pipe
        // passes nothing on.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
}

// One name for one meaning: a time is "timestamp", a number has its name beside it, a policy's
// name is "policy" as in the archives' records, an activity is "activity".
TEST_F(QuarantinectlWordsTest, CommandsShareTheirJsonNames) {
    // The policy has to be in force before the file is quarantined, so that the archive's record
    // carries it and can be compared with what policy show prints.
    ASSERT_EQ(Tool({"policy", "apply", "strict", "--retention", "1d", "--cleanset", "1h"}).status, 0);
    const std::string archive = Quarantined("named.txt", "named");
    const std::vector<Json::Value> info = JsonLines(Tool({"info", archive, "--json"}).out);
    ASSERT_EQ(info.size(), 1u);
    const std::vector<Json::Value> shown = JsonLines(Tool({"policy", "show", "--json"}).out);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown.front()["policy"], info.front()["policy"]);
    // A time is a JSON integer here, not a formatted text.
    EXPECT_TRUE(shown.front()["timestamp"].isInt64());
    EXPECT_FALSE(shown.front().isMember("name"));
    EXPECT_FALSE(shown.front().isMember("time"));

    const std::vector<Json::Value> activities = JsonLines(Tool({"activities", "--json"}).out);
    // The loop proves something only if there are activities; the policy and the quarantine above
    // must have left some.
    ASSERT_FALSE(activities.empty());
    for (const Json::Value& activity : activities) {
        EXPECT_TRUE(activity["timestamp"].isInt64()) << activity;
        EXPECT_FALSE(activity.isMember("created_at")) << activity;
        EXPECT_EQ(activity["state"].asInt(), 3) << activity;
        EXPECT_EQ(activity["state_name"].asString(), "completed") << activity;
        EXPECT_EQ(activity["run_type"].asInt(), 1) << activity;
        EXPECT_EQ(activity["run_type_name"].asString(), "requested") << activity;
    }
    const std::vector<Json::Value> applied =
        JsonLines(Tool({"policy", "apply", "loose", "--retention", "2d", "--cleanset", "1h", "--json"}).out);
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied.front()["policy"].asString(), "loose");
}

}  // namespace

namespace {

// Serves as both user and group ID. The expected notes below spell the number out, as in 65534:0,
// so they have to change with it.
constexpr uid_t NOBODY = 65534;

// The tool run by a user who cannot give a file away: uid and gid 65534, in no other group.
ToolRun RunToolAsNobody(const std::string& home, const std::vector<std::string>& words, const std::string& scratch) {
    // The words pass through a shell, so each is quoted to arrive as one argument. The line is
    // complete before the fork, which leaves the child little to do.
    std::string command = std::string("QUARANTINE_HOME=") + Quoted(home) + " " + QT_QUARANTINECTL;
    for (const std::string& word : words) {
        command += " " + Quoted(word);
    }
    // The shell opens these files after the change of user, so that user must be able to write to
    // the scratch directory. Each call overwrites the output of the one before.
    command += " >" + Quoted(scratch + "/out") + " 2>" + Quoted(scratch + "/err") + " </dev/null";
    const pid_t child = ::fork();
    if (child == 0) {
        // The groups go first and the user last, because after setuid the process no longer has
        // the right to change the others. The child leaves with _exit so that it does not run the
        // test program's exit handlers or flush its copied buffers; 125 means that the change of
        // user failed, 126 that the shell did not start.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
            ::_exit(125);
        }
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(126);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A run ended by a signal has no exit status and is reported as -1.
    return ToolRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, E2e::ReadFile(scratch + "/out"),
                   E2e::ReadFile(scratch + "/err")};
}

// What the host changed in a restored file is said on the terminal, not only in its log.
TEST(QuarantinectlRestoreNotesTest, ARestoreThatCannotGiveTheFileBackSaysWhatItDropped) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make files of another owner";
    }
    TestSupport::TempDir scratch;
    // The other user must be able to pass through this directory to reach work, which it owns and
    // where it creates the state directory and the output files.
    ASSERT_EQ(::chmod(scratch.Path().c_str(), 0755), 0);
    const std::string work = scratch / "work";
    ASSERT_EQ(::mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(::chown(work.c_str(), NOBODY, NOBODY), 0);
    const std::string home = work + "/home";
    // The user may keep its own group but cannot hand a file to group 0. The first case therefore
    // comes back in another group and drops from 04755 to 0755, the second loses only its group,
    // and the third gets everything back and must stay without a note.
    const struct {
        const char* name;
        gid_t group;
        mode_t mode;
        std::string note;
        mode_t restoredMode;
    } cases[] = {
        {"setuid-root-group", 0, 04755, "without its set-user-ID and set-group-ID bits: its owner 65534:0", 0755},
        {"plain-root-group", 0, 0755, "without its owner 65534:0: it could not be given back", 0755},
        {"setuid-own-group", NOBODY, 04755, "", 04755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = work + "/" + c.name;
        E2e::WriteFile(file, std::string("#!/bin/sh\necho ") + c.name + "\n");
        ASSERT_EQ(::chown(file.c_str(), NOBODY, c.group), 0);
        // The mode is set after the owner, since a change of owner can clear the set-user-ID bit.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        const ToolRun quarantined = RunToolAsNobody(home, {"quarantine", file, "--json"}, work);
        ASSERT_EQ(quarantined.status, 0) << quarantined.err;
        ASSERT_EQ(JsonLines(quarantined.out).size(), 1u) << quarantined.out;
        const std::string archive = JsonLines(quarantined.out).front()["archive"].asString();

        const ToolRun restored = RunToolAsNobody(home, {"restore", archive}, work);
        // A dropped owner or bit is a remark and no failure: the content is back, so the status is
        // 0.
        EXPECT_EQ(restored.status, 0) << restored.err;
        if (c.note.empty()) {
            EXPECT_FALSE(Contains(restored.err, "Restored '")) << restored.err;
        } else {
            EXPECT_TRUE(Contains(restored.err, "quarantinectl: " + archive + ": Restored '" + file + "' " + c.note))
                << restored.err;
        }
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        // The mask removes the file type and keeps the permissions with the set-ID bits, so 04755
        // and 0755 are told apart.
        EXPECT_EQ(status.st_mode & 07777, c.restoredMode);
    }
}

}  // namespace
