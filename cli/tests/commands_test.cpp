// The commands of the rebuilt tool on a real state directory, run as processes.
#include <gtest/gtest.h>
#include <json/json.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "shell_run.h"
#include "testsupport/temp_dir.h"

namespace {

using E2e::Quoted;
using ToolRun = E2e::ShellRun;

// Each test gets its own temporary directory and, inside it, its own state directory, so no test
// sees the archives or the policy of another.
class CommandsTest : public ::testing::Test {
protected:
    // Runs the tool through the shell with the words quoted; `redirect` is shell syntax and stays
    // unquoted. By default standard error is dropped, so `out` holds the results alone; tests of
    // messages pass "2>&1". Standard input is empty, so the tool can't wait for a terminal.
    ToolRun Tool(const std::vector<std::string>& words, const std::string& redirect = "2>/dev/null") {
        std::string line = std::string(QT_QUARANTINECTL) + " --home " + Quoted(home_);
        for (const std::string& word : words) {
            line += " " + Quoted(word);
        }
        return E2e::RunShell(line + " " + redirect + " </dev/null");
    }
    // For commands that print one record. A wrong status or number of lines fails the test but
    // doesn't stop it; with no line at all the caller gets a null value, whose members read as
    // null too.
    Json::Value OneJson(const std::vector<std::string>& words, int status = 0) {
        std::vector<std::string> all = words;
        all.push_back("--json");
        const ToolRun run = Tool(all);
        EXPECT_EQ(run.status, status) << run.out;
        const std::vector<Json::Value> lines = E2e::JsonLines(run.out);
        EXPECT_EQ(lines.size(), 1u) << run.out;
        return lines.empty() ? Json::Value() : lines.front();
    }
    // Writes the file, quarantines it and returns the ID of its archive, which is also the name of
    // the .zip file under archives/ in the state directory.
    std::string Quarantined(const std::string& name, const std::string& content) {
        const std::string path = scratch_ / name;
        E2e::WriteFile(path, content);
        return OneJson({"quarantine", path})["archive"].asString();
    }

    // Must stay before home_, which is initialised from it.
    TestSupport::TempDir scratch_;
    const std::string home_ = scratch_ / "home";
};

TEST_F(CommandsTest, PolicyApplyShowAndRevokeGoThroughTheTables) {
    // On a fresh state directory "applied" is null, as no policy was ever applied or revoked;
    // after the revoke below it is false.
    EXPECT_TRUE(OneJson({"policy", "show"})["applied"].isNull());
    // Durations come back in seconds: 12h is 12 * 3600 = 43200 and 90m is 90 * 60 = 5400.
    const Json::Value applied = OneJson({"policy", "apply", "strict", "--retention", "12h", "--cleanset", "90m"});
    EXPECT_EQ(applied["retention"].asUInt(), 43200u);
    EXPECT_EQ(applied["cleanset"].asUInt(), 5400u);
    const Json::Value shown = OneJson({"policy", "show"});
    EXPECT_EQ(shown["policy"].asString(), "strict");
    EXPECT_EQ(shown["retention"].asUInt(), 43200u);
    // The add-on quarantines under the applied policy.
    const std::string archive = Quarantined("a.txt", "a");
    const Json::Value info = OneJson({"info", archive});
    EXPECT_EQ(info["policy"].asString(), "strict");
    EXPECT_EQ(info["retention"].asUInt(), 43200u);

    EXPECT_FALSE(OneJson({"policy", "revoke"})["applied"].asBool());
    EXPECT_FALSE(OneJson({"policy", "show"})["applied"].asBool());

    // In turn: no unit, an unknown unit, no number, a number too large, and nothing at all. Each
    // is a usage error, status 2, so no policy is applied.
    for (const char* bad : {"12", "3x", "d", "99999999999d", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Tool({"policy", "apply", "p", "--retention", bad, "--cleanset", "1d"}).status, 2);
    }
    // --cleanset has no default: leaving it out is a usage error as well.
    EXPECT_EQ(Tool({"policy", "apply", "p", "--retention", "1d"}).status, 2);
}

// A note damaged by hand or by a crash is named with what is wrong in it, in text and JSON.
TEST_F(CommandsTest, PolicyShowNamesADamagedNote) {
    // The fixture doesn't create home_ itself, so a run of the tool comes before the note is
    // written into it.
    ASSERT_EQ(Tool({"policy", "revoke"}).status, 0);
    const std::string note = home_ + "/policy.json";
    // Each note breaks one rule. The retention of -1 and the cleanset of 4294967296 lie just
    // outside the range, which ends at 4294967295; an array and a cut-off text get the same
    // answer.
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {R"({"applied":"yes","time":1})", "\"applied\" is not true or false"},
        {R"({"applied":false,"time":"yesterday"})", "\"time\" is not a number of seconds"},
        {R"({"applied":true,"time":1,"retention":60,"cleanset":60})", "\"name\" is not a text"},
        {R"({"applied":true,"time":1,"name":"p","retention":-1,"cleanset":60})",
         "\"retention\" is not a number of seconds up to 4294967295"},
        {R"({"applied":true,"time":1,"name":"p","retention":60,"cleanset":4294967296})",
         "\"cleanset\" is not a number of seconds up to 4294967295"},
        {R"([true])", "not a JSON object"},
        {R"({"applied":tr)", "not a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        E2e::WriteFile(note, c.text);
        // The message is the same in both formats, and --quiet doesn't silence it. As both streams
        // are captured and compared whole, this also shows that nothing else is printed.
        for (const char* format : {"--quiet", "--json"}) {
            const ToolRun run = Tool({"policy", "show", format}, "2>&1");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out,
                      "quarantinectl: the policy note '" + note + "' is damaged: " + c.problem + "\n");
        }
    }
}

TEST_F(CommandsTest, StatsActivitiesAbortAndCleansetAnswer) {
    const std::string archive = Quarantined("b.txt", "b");
    EXPECT_EQ(OneJson({"stats"})["archives"].asUInt(), 1u);
    // The quarantine has finished by the time the tool exits, so no activity is left in the
    // created state.
    EXPECT_TRUE(Tool({"activities", "--state", "created", "--json"}).out.empty());
    const ToolRun activities = Tool({"activities", "--state", "completed", "--json"});
    ASSERT_EQ(activities.status, 0);
    bool found = false;
    for (const Json::Value& activity : E2e::JsonLines(activities.out)) {
        // JSON carries the raw number of the state; 3 is the one that `--state completed` selects.
        EXPECT_EQ(activity["state"].asInt(), 3);
        found = found || (activity["name"].asString() == "QUARANTINE" && activity["archive"].asString() == archive);
    }
    EXPECT_TRUE(found) << activities.out;

    // An ID that no activity has: the item is reported in the form the help describes, "ITEM:
    // STATUS-NAME: message", with status 1.
    const ToolRun abort = Tool({"abort", "00000000-0000-4000-8000-000000000009", "--reason", "why"}, "2>&1");
    EXPECT_EQ(abort.status, 1);
    EXPECT_NE(abort.out.find("quarantinectl: 00000000-0000-4000-8000-000000000009: ErrorTaskNotFound: "),
              std::string::npos)
        << abort.out;

    // The file was never written or quarantined, so there is nothing to restore; the 64 letters
    // are a well-formed SHA-256 in hexadecimal.
    const Json::Value cleanset = OneJson({"cleanset", "check", scratch_ / "never.txt", "--sha256", std::string(64, 'A')});
    EXPECT_FALSE(cleanset["restored"].asBool());
    EXPECT_EQ(OneJson({"upload-constraints", "--enable", "--max-size", "1000"})["max_size"].asUInt(), 1000u);
    // One of --enable and --disable is required, and they exclude each other.
    EXPECT_EQ(Tool({"upload-constraints"}).status, 2);
    EXPECT_EQ(Tool({"upload-constraints", "--enable", "--disable"}).status, 2);
}

TEST_F(CommandsTest, VerifyFindsDamagedMissingAndUnregisteredArchives) {
    // Pseudo-random bytes hardly compress, so an archive of 50000 of them stays long enough for
    // the byte at 20000 to exist and to lie within the stored content.
    const std::string good = Quarantined("good.bin", E2e::PseudoRandomBytes(50000, 1));
    const std::string damaged = Quarantined("damaged.bin", E2e::PseudoRandomBytes(50000, 2));
    const std::string missing = Quarantined("missing.bin", "m");
    // A first pass with nothing wrong, so that the problems found later come from the changes
    // below.
    EXPECT_EQ(Tool({"verify"}).status, 0);
    const std::string archives = home_ + "/archives/";
    std::string bytes = E2e::ReadFile(archives + damaged + ".zip");
    // XOR with a value other than zero changes the byte whatever it was.
    bytes[20000] = static_cast<char>(bytes[20000] ^ 0x5a);
    E2e::WriteFile(archives + damaged + ".zip", bytes);
    const std::string stray = "6f1c0f57-2d55-4c59-9d0e-2b0c6f0d6f11";
    // A copy of an intact archive under an ID the tool never gave out, so the one thing wrong with
    // it is that it isn't registered.
    E2e::WriteFile(archives + stray + ".zip", E2e::ReadFile(archives + good + ".zip"));
    // The file goes but its registration stays, the opposite of the stray archive.
    ASSERT_EQ(::unlink((archives + missing + ".zip").c_str()), 0);

    const ToolRun run = Tool({"verify", "--json"});
    EXPECT_EQ(run.status, 1);
    std::map<std::string, std::string> problems;
    for (const Json::Value& line : E2e::JsonLines(run.out)) {
        // An intact archive has a null "problem", kept here as an empty text.
        problems[line["archive"].asString()] = line["problem"].isNull() ? "" : line["problem"].asString();
    }
    EXPECT_EQ(problems[good], "");
    // rfind with position 0 tests whether the text starts with "damaged: "; what follows it is
    // left open.
    EXPECT_EQ(problems[damaged].rfind("damaged: ", 0), 0u) << problems[damaged];
    EXPECT_EQ(problems[missing], "missing");
    EXPECT_EQ(problems[stray], "unregistered");
    // With an ID the check is limited to that archive, so the status is 0 although others are
    // still broken.
    EXPECT_EQ(Tool({"verify", good}).status, 0);
}

TEST_F(CommandsTest, ListShowsAPageAndSaysWhenMoreFollow) {
    std::vector<std::string> words = {"quarantine"};
    // 52 is two more than the page of 50 that a plain `list` shows, so the second page is short
    // and the limits around it can be told apart.
    for (int i = 0; i < 52; ++i) {
        words.push_back(scratch_ / ("page-" + std::to_string(i)));
        E2e::WriteFile(words.back(), std::to_string(i));
    }
    ASSERT_EQ(Tool(words).status, 0);
    struct Case {
        std::vector<std::string> words;
        size_t listed;
        bool more;
    };
    // Of 52 archives, offset 50 leaves 2 and nothing after them, while limit 51 leaves one out and
    // so must say that more follow. A limit of 0 means no limit, like --all.
    for (const Case& c : std::vector<Case>{{{"list"}, 50, true},
                                           {{"list", "--offset", "50"}, 2, false},
                                           {{"list", "--limit", "51"}, 51, true},
                                           {{"list", "--all"}, 52, false},
                                           {{"list", "--limit", "0"}, 52, false}}) {
        SCOPED_TRACE(c.words.back());
        std::vector<std::string> json = c.words;
        json.push_back("--json");
        // The order of the redirections matters: standard error goes to the captured output first,
        // then standard output alone to the file. Reversed, both would end up in the file.
        const ToolRun run = Tool(json, "2>&1 >" + Quoted(scratch_ / "out"));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(E2e::JsonLines(E2e::ReadFile(scratch_ / "out")).size(), c.listed);
        EXPECT_EQ(run.out.find("more archives follow") != std::string::npos, c.more) << run.out;
    }
    // --all and --limit contradict each other, which is a usage error.
    EXPECT_EQ(Tool({"list", "--all", "--limit", "3"}).status, 2);
}

// On a terminal: an aligned table, and the progress line redrawn in place.
TEST_F(CommandsTest, OnATerminalListIsAnAlignedTable) {
    Quarantined("short.txt", "s");
    Quarantined("a-much-longer-name.txt", E2e::PseudoRandomBytes(3000, 3));
    const std::string line = std::string(QT_QUARANTINECTL) + " --home " + Quoted(home_) + " list";
    // `script` runs the command on a pseudo-terminal; -e passes its exit status on, -q leaves out
    // its own messages, and the typescript goes to /dev/null.
    const ToolRun run = E2e::RunShell("script -qec " + Quoted(line) + " /dev/null </dev/null");
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> lines;
    std::istringstream text(run.out);
    for (std::string row; std::getline(text, row);) {
        // The terminal turns each line end into "\r\n", and getline removes the "\n" alone.
        if (!row.empty() && row.back() == '\r') {
            row.pop_back();
        }
        lines.push_back(row);
    }
    // The header and one row for each of the two archives.
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0].rfind("ID ", 0), 0u) << run.out;
    // Each column starts at the same place in every row.
    const size_t path = lines[0].find("PATH");
    const size_t size = lines[0].find("SIZE");
    ASSERT_NE(path, std::string::npos);
    for (size_t i = 1; i < lines.size(); ++i) {
        // The paths are absolute, so the first slash in a row marks where its path begins, which
        // must be right below "PATH".
        EXPECT_EQ(lines[i].find('/'), path) << lines[i];
        // A value starts exactly below "SIZE": a character there and a space before it.
        EXPECT_NE(lines[i][size], ' ') << lines[i];
        EXPECT_EQ(lines[i][size - 1], ' ') << lines[i];
    }
    // 3000 / 1024 is 2.93, shown with one decimal.
    EXPECT_NE(run.out.find("2.9 KiB"), std::string::npos) << run.out;
    // The progress of a quarantine is one line redrawn in place, the record after it.
    E2e::WriteFile(scratch_ / "shown.bin", E2e::PseudoRandomBytes(200000, 4));
    const std::string quarantine = std::string(QT_QUARANTINECTL) + " --home " + Quoted(home_) + " quarantine " +
                                   Quoted(scratch_ / "shown.bin");
    const ToolRun shown = E2e::RunShell("script -qec " + Quoted(quarantine) + " /dev/null </dev/null");
    ASSERT_EQ(shown.status, 0) << shown.out;
    // 200000 / 1024 is 195.3. The "\r" before the text shows that the line was redrawn from its
    // start rather than added below.
    EXPECT_NE(shown.out.find("\rquarantining: 100% 195.3 KiB of 195.3 KiB, "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\narchive: "), std::string::npos) << shown.out;
    // Not on a terminal, nothing but the results; --quiet not even those.
    E2e::WriteFile(scratch_ / "quiet.txt", "q");
    // Both streams are captured, so the empty output below covers messages as well as results.
    const ToolRun quiet = Tool({"quarantine", scratch_ / "quiet.txt", "--quiet"}, "2>&1");
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
}

// Covers the tool, plain commands and nested ones. Standard error is dropped by Tool, so this also
// checks that help goes to standard output, with status 0.
TEST_F(CommandsTest, EveryCommandHasHelp) {
    for (const std::vector<std::string>& words :
         std::vector<std::vector<std::string>>{{"--help"}, {"quarantine", "--help"}, {"list", "--help"},
                                               {"policy", "apply", "--help"}, {"verify", "--help"},
                                               {"upload-constraints", "--help"}, {"cleanset", "check", "--help"}}) {
        SCOPED_TRACE(words.front());
        const ToolRun run = Tool(words);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << run.out;
    }
    EXPECT_NE(Tool({"--help"}).out.find("Exit status: 0 all done"), std::string::npos);
}

}  // namespace
