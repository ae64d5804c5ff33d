// The tool in a terminal pane of a set width: the progress line redrawn in place and the tables
// and help fitted to the width; whole values when the output is not a terminal.
#include <algorithm>
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/text_format.h"
#include "e2e_support.h"
#include "shell_run.h"
#include "terminal_run.h"
#include "testsupport/files.h"
#include "testsupport/service_process.h"
#include "testsupport/temp_dir.h"

namespace {

using E2e::Quoted;

constexpr unsigned short COLUMNS = 80;

// The rows of a terminal's text: split at each "\r" and "\n", the erasing of a line's rest
// removed.
std::vector<std::string> Rows(const std::string& screen) {
    std::vector<std::string> rows;
    size_t from = 0;
    for (size_t at = 0; at <= screen.size(); ++at) {
        if (at == screen.size() || screen[at] == '\r' || screen[at] == '\n') {
            std::string row = screen.substr(from, at - from);
            if (row.size() >= 3 && row.compare(row.size() - 3, 3, "\033[K") == 0) {
                row.resize(row.size() - 3);
            }
            if (!row.empty()) {
                rows.push_back(row);
            }
            from = at + 1;
        }
    }
    return rows;
}

class TerminalWidthTest : public ::testing::Test {
protected:
    std::vector<std::string> Words(const std::vector<std::string>& words) const {
        std::vector<std::string> all = {QT_QUARANTINECTL, "--home", home_};
        all.insert(all.end(), words.begin(), words.end());
        return all;
    }
    E2e::TerminalRun OnTerminal(const std::vector<std::string>& words, unsigned short columns = COLUMNS) const {
        return E2e::RunOnTerminal(Words(words), columns);
    }
    E2e::ShellRun Piped(const std::vector<std::string>& words) const {
        std::string line;
        for (const std::string& word : Words(words)) {
            line += Quoted(word) + " ";
        }
        return E2e::RunShell(line + "2>/dev/null </dev/null");
    }
    // A file of `size` bytes under a directory whose path alone is wider than the terminal.
    std::string LongPathFile(const std::string& name, size_t size) const {
        const std::string path = deep_ + "/" + name;
        E2e::WriteFile(path, E2e::PseudoRandomBytes(size, static_cast<unsigned>(name.size())));
        return path;
    }
    void ExpectRowsFit(const std::string& screen, size_t columns) const {
        for (const std::string& row : Rows(screen)) {
            EXPECT_LE(QuarantineCtl::DisplayWidth(row), columns) << row;
        }
    }

    TestSupport::TempDir scratch_;
    const std::string home_ = scratch_ / "home";
    const std::string deep_ = scratch_ / "incoming-files-from-the-mail-gateway-and-a-directory-whose-name-wraps";
};

// One line for the whole run, one file or many: redrawn in place, each draw one column short of
// the width with the path shortened in the middle, its last state drawn and the line ended once.
TEST_F(TerminalWidthTest, ProgressLineIsRedrawnInPlaceWithinTheWidth) {
    ASSERT_EQ(::mkdir(deep_.c_str(), 0755), 0);
    const struct {
        const char* what;
        std::vector<std::string> names;
        const char* last;
    } cases[] = {
        {"one file", {"the-sample-file.bin"}, "quarantining: 100% 2.0 MiB of 2.0 MiB"},
        {"a batch", {"batch-one.bin", "batch-two.bin", "batch-three.bin"}, "quarantining: 100% 6.0 MiB of 6.0 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"quarantine"};
        for (const std::string& name : c.names) {
            words.push_back(LongPathFile(name, 2 << 20));
            ASSERT_GT(words.back().size(), COLUMNS);
        }
        const E2e::TerminalRun run = OnTerminal(words);
        ASSERT_EQ(run.status, 0) << run.screen;
        const size_t first = run.screen.find("\rquarantining: ");
        const size_t record = run.screen.find("archive: ");
        ASSERT_NE(first, std::string::npos) << run.screen;
        ASSERT_NE(record, std::string::npos) << run.screen;
        ASSERT_LT(first, record);
        const std::string progress = run.screen.substr(first, record - first);
        // In place: no line break until the line's end.
        EXPECT_EQ(progress.find('\n'), progress.size() - 1) << progress;
        const std::vector<std::string> drawn = Rows(progress);
        ASSERT_FALSE(drawn.empty());
        for (const std::string& line : drawn) {
            EXPECT_EQ(line.rfind("quarantining: ", 0), 0u) << line;
            EXPECT_LE(QuarantineCtl::DisplayWidth(line), COLUMNS - 1u) << line;
        }
        const std::string& last = drawn.back();
        EXPECT_EQ(last.rfind(c.last, 0), 0u) << last;
        EXPECT_NE(last.find(", " + scratch_.Path().substr(0, 8)), std::string::npos) << last;
        EXPECT_NE(last.find("\u2026"), std::string::npos) << last;
        EXPECT_EQ(last.substr(last.size() - 4), ".bin") << last;
        if (c.names.size() > 1) {
            EXPECT_NE(last.find(", 3 of 3 done"), std::string::npos) << last;
        }
    }
}

// list, activities and help fit the width: paths, names and statuses shortened in the middle,
// short IDs. Piped, the same tables have whole paths and IDs.
TEST_F(TerminalWidthTest, TablesAndHelpFitTheTerminalAndPipesGetWholeValues) {
    ASSERT_EQ(::mkdir(deep_.c_str(), 0755), 0);
    const std::string file = LongPathFile("listed-sample.bin", 1000);
    const E2e::ShellRun quarantined = Piped({"quarantine", file, "--json"});
    ASSERT_EQ(quarantined.status, 0);
    const std::vector<Json::Value> records = E2e::JsonLines(quarantined.out);
    ASSERT_EQ(records.size(), 1u) << quarantined.out;
    const std::string archive = records.front()["archive"].asString();
    ASSERT_EQ(archive.size(), 36u);

    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"list"}, {"activities"}, {"--help"}, {"list", "--help"}, {"activities", "--help"},
             {"quarantine", "--help"}, {"daemon", "--help"}}) {
        SCOPED_TRACE(words.front() + " " + words.back());
        for (const unsigned short columns : {COLUMNS, static_cast<unsigned short>(60)}) {
            const E2e::TerminalRun run = OnTerminal(words, columns);
            EXPECT_EQ(run.status, 0) << run.screen;
            ExpectRowsFit(run.screen, columns);
            if (words.size() == 1 && words.front() != "--help") {
                EXPECT_NE(run.screen.find(archive.substr(0, 8) + "  "), std::string::npos) << run.screen;
                EXPECT_EQ(run.screen.find(archive), std::string::npos) << run.screen;
            }
        }
    }
    const E2e::TerminalRun listed = OnTerminal({"list"});
    EXPECT_NE(listed.screen.find("\u2026"), std::string::npos) << listed.screen;
    EXPECT_NE(listed.screen.find("sample.bin\r\n"), std::string::npos) << listed.screen;

    const E2e::ShellRun piped = Piped({"list"});
    EXPECT_NE(piped.out.find(file + "\n"), std::string::npos) << piped.out;
    const E2e::ShellRun activities = Piped({"activities"});
    EXPECT_NE(activities.out.find(archive), std::string::npos) << activities.out;
    // Help is wrapped also when piped: to the width of a common terminal.
    ExpectRowsFit(Piped({"--help"}).out, COLUMNS);
}

// activities shows a page like list: --limit, --offset, --all, and a note when more follow.
TEST_F(TerminalWidthTest, ActivitiesShowAPage) {
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        E2e::WriteFile(scratch_ / name, name);
        ASSERT_EQ(Piped({"quarantine", scratch_ / name}).status, 0);
    }
    const struct {
        std::vector<std::string> words;
        size_t shown;
        bool more;
    } cases[] = {
        {{"activities"}, 3, false},
        {{"activities", "--limit", "2"}, 2, true},
        {{"activities", "--limit", "2", "--offset", "2"}, 1, false},
        {{"activities", "--offset", "5"}, 0, false},
        {{"activities", "--limit", "0"}, 3, false},
        {{"activities", "--all", "--offset", "1"}, 2, false},
    };
    std::vector<std::string> seen;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.size());
        std::string line;
        for (const std::string& word : Words(c.words)) {
            line += Quoted(word) + " ";
        }
        const E2e::ShellRun run = E2e::RunShell(line + "--json 2>&1 >" + Quoted(scratch_ / "out") + " </dev/null");
        EXPECT_EQ(run.status, 0) << run.out;
        const std::vector<Json::Value> shown = E2e::JsonLines(E2e::ReadFile(scratch_ / "out"));
        EXPECT_EQ(shown.size(), c.shown);
        EXPECT_EQ(run.out.find("more activities follow: --offset 2") != std::string::npos, c.more) << run.out;
        for (const Json::Value& activity : shown) {
            seen.push_back(activity["activity"].asString());
        }
    }
    // The pages of --limit 2 and --offset 2 are the whole list, in the same order.
    ASSERT_EQ(seen.size(), 3u + 2 + 1 + 0 + 3 + 2);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.begin() + 6),
              std::vector<std::string>(seen.begin(), seen.begin() + 3));
    EXPECT_EQ(Piped({"activities", "--all", "--limit", "1"}).status, 2);
}

// Notes and errors on a terminal break between words at its width; piped, each stays one line.
// A success in the activities table is its name alone.
TEST_F(TerminalWidthTest, NotesBreakBetweenWordsOnATerminalAndStayWholeInAPipe) {
    for (const char* name : {"one.txt", "two.txt"}) {
        E2e::WriteFile(scratch_ / name, name);
        ASSERT_EQ(Piped({"quarantine", scratch_ / name}).status, 0);
    }
    // The note is some 90 characters: at 80 columns its last words start a second row whole.
    const E2e::TerminalRun narrow = OnTerminal({"activities", "--limit", "1"});
    ExpectRowsFit(narrow.screen, COLUMNS);
    const std::vector<std::string> rows = Rows(narrow.screen);
    EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                           [](const std::string& row) { return row.find("every one") != std::string::npos; }),
              rows.end())
        << narrow.screen;
    for (const std::string& row : rows) {
        if (row.find("QUARANTINE") != std::string::npos) {
            EXPECT_EQ(row.substr(row.size() - std::string(" Success").size()), " Success") << row;
        }
    }
    const E2e::ShellRun piped = E2e::RunShell(Quoted(QT_QUARANTINECTL) + " --home " + Quoted(home_) +
                                              " activities --limit 1 2>&1 >/dev/null </dev/null");
    EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n'), 1) << piped.out;
}

// Through the daemon the width is the client's terminal's.
TEST_F(TerminalWidthTest, TheDaemonFitsTablesToTheClientsTerminal) {
    ASSERT_EQ(::mkdir(deep_.c_str(), 0755), 0);
    const std::string file = LongPathFile("served-sample.bin", 1000);
    ASSERT_EQ(Piped({"quarantine", file}).status, 0);
    const std::string flag = home_ + "/autorun/quarantine.autorun";
    TestSupport::ServiceProcess daemon({QT_QUARANTINECTL, "--home", home_, "daemon"}, {}, scratch_ / "daemon.out");
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return TestSupport::Exists(flag); }, std::chrono::seconds(120)))
        << E2e::ReadFile(scratch_ / "daemon.out");
    for (const unsigned short columns : {static_cast<unsigned short>(50), COLUMNS}) {
        SCOPED_TRACE(columns);
        const E2e::TerminalRun run = OnTerminal({"list"}, columns);
        EXPECT_EQ(run.status, 0) << run.screen;
        ExpectRowsFit(run.screen, columns);
        EXPECT_NE(run.screen.find("\u2026"), std::string::npos) << run.screen;
    }
    // Served, but piped: whole paths.
    EXPECT_NE(Piped({"list"}).out.find(file + "\n"), std::string::npos);
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitForExit(std::chrono::seconds(120)), 0) << E2e::ReadFile(scratch_ / "daemon.out");
}

}  // namespace
