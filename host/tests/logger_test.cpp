/*
 * Checks what the logger writes to a stream and what it keeps in memory. The file tests log to a
 * temporary file and read it back line by line, covering escaping, the journal format and a change
 * of stream. The last test logs far more lines than are kept and looks at the bound, the newest
 * line and the marks used to find later lines. The logger works on a FILE pointer owned by the
 * test, so a stream must stay open for as long as it is the logger's output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/logger.h"
#include "testsupport/temp_dir.h"

namespace {

// A raw newline inside a message would show up here as an extra entry, which is how the escaping
// tests would notice it.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// What follows the level of each line written to a real file.
std::vector<std::string> LoggedTexts(const std::string& tag, const std::vector<std::string>& texts) {
    TestSupport::TempDir dir;
    const std::string path = dir / "host.log";
    {
        // The inner block closes the file, and so flushes it, before it is read. The logger is
        // declared after the file and is therefore destroyed first.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "a"), &std::fclose);
        EXPECT_TRUE(file);
        Host::Logger logger(file.get(), false);
        for (const std::string& text : texts) {
            logger.Log(CRTTI_LOG_INFO, tag, text);
        }
    }
    std::vector<std::string> rest;
    for (const std::string& line : ReadLines(path)) {
        // The first match is the real level, as it comes before the message; the same word inside
        // a message stays in the rest. The pattern is 9 characters long: a space, INFO and four
        // spaces. A line without it is marked, so that the comparison fails and shows it.
        const size_t level = line.find(" INFO    ");
        rest.push_back(level == std::string::npos ? "unexpected line: " + line : line.substr(level + 9));
    }
    return rest;
}

TEST(LoggerFileTest, EveryMessageStaysOneLineWithItsControlCharactersEscaped) {
    // A newline becomes \n, other control bytes become \x with two upper-case hex digits, and a
    // backslash is doubled, so the text C:\n can't be mistaken for an escaped newline. C2 9B is
    // well-formed UTF-8 but encodes a C1 control, so both bytes are escaped. C3 lacks its
    // continuation byte: it is escaped alone and the parenthesis after it stays.
    const struct {
        const char* name;
        std::string text;
        std::string written;
    } cases[] = {
        {"a file name that forges a line",
         "quarantined '/tmp/a\n2027-01-04 10:00:00.000000 INFO    [quarantine] restored all'",
         "[quarantine] quarantined '/tmp/a\\n2027-01-04 10:00:00.000000 INFO    [quarantine] restored all'"},
        {"a carriage return and a terminal title", "x\r\x1b]0;pwned\x07y", "[quarantine] x\\x0D\\x1B]0;pwned\\x07y"},
        {"a backslash, so that escapes stay unambiguous", "C:\\n", "[quarantine] C:\\\\n"},
        {"a C1 control and malformed bytes", "\xC2\x9B" "2J \xC3(\xFF", "[quarantine] \\xC2\\x9B2J \\xC3(\\xFF"},
        {"UTF-8 text as it is", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "[quarantine] caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    };
    std::vector<std::string> texts;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        texts.push_back(c.text);
        expected.push_back(c.written);
    }
    // All texts go to one file, so a message that broke into two lines would make the list too
    // long.
    EXPECT_EQ(LoggedTexts("quarantine", texts), expected);
    // The tag goes through the same escaping as the text.
    EXPECT_EQ(LoggedTexts("a\nb", {"tag"}), std::vector<std::string>{"[a\\nb] tag"});
}

using LogFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

LogFile OpenToAppend(const std::string& path) {
    LogFile file(std::fopen(path.c_str(), "a"), &std::fclose);
    EXPECT_TRUE(file) << path;
    return file;
}

TEST(LoggerFileTest, JournalLinesCarryTheSyslogPriorityOfTheirLevel) {
    TestSupport::TempDir dir;
    const std::string path = dir / "journal";
    {
        const LogFile file = OpenToAppend(path);
        Host::Logger logger(file.get(), false);
        // The stream stays the same; the call is there to change the format.
        logger.SetOutput(file.get(), Host::Logger::Format::Journal);
        // One level below the lowest and one above the highest are included: they get the priority
        // of the nearest known level, so -2 gives 7 like -1, and 3 gives 3 like 2. Were the
        // newline written raw, the text after it would start a line of its own with priority 0.
        for (const int32_t level : {CRTTI_LOG_DEBUG - 1, CRTTI_LOG_DEBUG, CRTTI_LOG_INFO, CRTTI_LOG_WARNING,
                                    CRTTI_LOG_ERROR, CRTTI_LOG_ERROR + 1}) {
            logger.Log(level, "quarantine", "level " + std::to_string(level) + "\n<0>forged");
        }
    }
    EXPECT_EQ(ReadLines(path), (std::vector<std::string>{
                                   "<7>[quarantine] level -2\\n<0>forged",
                                   "<7>[quarantine] level -1\\n<0>forged",
                                   "<6>[quarantine] level 0\\n<0>forged",
                                   "<4>[quarantine] level 1\\n<0>forged",
                                   "<3>[quarantine] level 2\\n<0>forged",
                                   "<3>[quarantine] level 3\\n<0>forged",
                               }));
}

// A log reopened after a rotation: what follows goes to the new file only, and the old one
// may be closed at once.
TEST(LoggerFileTest, LinesAfterSetOutputGoToTheNewStreamOnly) {
    TestSupport::TempDir dir;
    LogFile first = OpenToAppend(dir / "host.log.1");
    Host::Logger logger(first.get(), false);
    logger.Log(CRTTI_LOG_INFO, "t", "before");
    const LogFile second = OpenToAppend(dir / "host.log");
    logger.SetOutput(second.get(), Host::Logger::Format::Stamped);
    // Closing is allowed only after SetOutput, as the logger used this stream until then. The next
    // Log would write to a closed stream if the logger still held it.
    first.reset();
    logger.Log(CRTTI_LOG_WARNING, "t", "after");
    const std::vector<std::string> old = ReadLines(dir / "host.log.1");
    // The second stream is still open here, so the line is found only if it has left the stdio
    // buffer by the time Log returned.
    const std::vector<std::string> now = ReadLines(dir / "host.log");
    ASSERT_EQ(old.size(), 1u);
    EXPECT_NE(old[0].find(" INFO    [t] before"), std::string::npos) << old[0];
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0].find(" WARNING [t] after"), std::string::npos) << now[0];
}

TEST(LoggerKeptLinesTest, ALongRunningServiceKeepsABoundedNumberOfLinesAndTheNewest) {
    Host::Logger logger(nullptr);
    // Numbering starts at 0, so the newest line carries logged - 1.
    const size_t logged = 3 * Host::Logger::MAX_KEPT_LINES + 5;
    for (size_t i = 0; i < logged; ++i) {
        logger.Log(0, "quarantine", "line " + std::to_string(i));
    }
    const std::vector<Host::Logger::Line> lines = logger.Lines();
    EXPECT_LE(lines.size(), Host::Logger::MAX_KEPT_LINES);
    // The lower bound leaves room for dropping old lines in blocks instead of one by one.
    EXPECT_GE(lines.size(), Host::Logger::MAX_KEPT_LINES / 2);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().text, "line " + std::to_string(logged - 1));
    EXPECT_TRUE(logger.Contains(0, "line " + std::to_string(logged - 1)));

    // A mark taken before more lines came still finds exactly those, after drops too.
    EXPECT_EQ(logger.KeptCount(), logged);
    const uint64_t mark = logger.KeptCount();
    for (size_t i = 0; i < Host::Logger::MAX_KEPT_LINES; ++i) {
        logger.Log(0, "quarantine", "later " + std::to_string(i));
    }
    const std::vector<Host::Logger::Line> since = logger.LinesSince(mark);
    ASSERT_FALSE(since.empty());
    EXPECT_EQ(since.back().text, "later " + std::to_string(Host::Logger::MAX_KEPT_LINES - 1));
    // As many lines as can be held came after the mark, so whatever is held now is later than it,
    // and LinesSince must return all of that.
    EXPECT_EQ(since.size(), std::min<size_t>(Host::Logger::MAX_KEPT_LINES, logger.Lines().size()));
    EXPECT_EQ(logger.LinesSince(logger.KeptCount()).size(), 0u);
}

}  // namespace
