/*
 * Checks the lines that QuarantineComponent::VerboseLog writes, by giving a component a real file
 * as its log and reading that file back. The tests cover the time stamp and level marker,
 * appending to existing content, control characters in the text, and a log that fails or is
 * absent. The time zone is process-wide state, so it is changed only through a scoped object that
 * restores it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/os_file.h"
#include "common/os_time.h"
#include "quarantine/crtti/component.h"
#include "testsupport/temp_dir.h"

namespace {

// Sets the local time zone for one test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        const char* previous = std::getenv("TZ");
        // An unset TZ means the system's default zone while an empty one means UTC, so the two
        // must be told apart when restoring.
        hadPrevious_ = previous != nullptr;
        // The value is copied because setenv may invalidate the pointer that getenv returned.
        previous_ = previous ? previous : "";
        setenv("TZ", zone, 1);
        // The C library takes over a changed TZ when tzset runs, so it follows each change, also
        // in the destructor.
        tzset();
    }
    ~ScopedTimeZone() {
        if (hadPrevious_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadPrevious_;
    std::string previous_;
};

std::unique_ptr<Quarantine::QuarantineComponent> ComponentLoggingTo(
    std::unique_ptr<Common::WriteStream> log) {
    return std::make_unique<Quarantine::QuarantineComponent>(Quarantine::PathTemplatesResolver(), nullptr,
                                                             false, false, false, std::move(log));
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

class VerboseLogTest : public ::testing::Test {
protected:
    // Logs one line per level and checks time stamp, offset and marker of each.
    void ExpectLines(const char* zone, const std::string& offset, int offsetSeconds) {
        ScopedTimeZone timeZone(zone);
        // Each offset gets its own file, so the line count below is not mixed with that of an
        // earlier call.
        const std::string path = dir_ / (std::string("log-") + offset);
        auto component = ComponentLoggingTo(
            std::make_unique<Common::FileStream>(Common::FileStream::OpenFileForAppend(path, true)));
        // Levels outside -1 to 2 take the nearest marker: -5 becomes D and 7 becomes E. The two
        // extreme values would go wrong if the level were used in arithmetic before being clamped.
        const std::vector<std::pair<int32_t, std::string>> levels = {
            {INT32_MIN, "D"}, {-5, "D"}, {-1, "D"}, {0, "I"}, {1, "W"}, {2, "E"}, {7, "E"}, {INT32_MAX, "E"}};
        const int64_t before = Common::TimeNowUtc().seconds;
        for (const auto& [level, marker] : levels) {
            component->VerboseLog(level, "level " + std::to_string(level));
        }
        const int64_t after = Common::TimeNowUtc().seconds;

        const std::vector<std::string> lines = ReadLines(path);
        ASSERT_EQ(lines.size(), levels.size());
        const std::regex format(
            R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.\d{6}([+-]\d{2}:\d{2}) \| ([DIWE]) \| (.*)$)");
        for (size_t i = 0; i < lines.size(); ++i) {
            std::smatch match;
            ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i];
            EXPECT_EQ(match[7].str(), offset) << lines[i];
            EXPECT_EQ(match[8].str(), levels[i].second) << lines[i];
            EXPECT_EQ(match[9].str(), "level " + std::to_string(levels[i].first));
            std::tm fields{};
            fields.tm_year = std::stoi(match[1]) - 1900;
            fields.tm_mon = std::stoi(match[2]) - 1;
            fields.tm_mday = std::stoi(match[3]);
            fields.tm_hour = std::stoi(match[4]);
            fields.tm_min = std::stoi(match[5]);
            fields.tm_sec = std::stoi(match[6]);
            // timegm reads the fields as UTC, so the offset is taken off again: 10:00 at +05:30
            // gives 10:00 minus 19800 seconds, which is 04:30 UTC. The result must lie between the
            // whole seconds taken before and after logging.
            const int64_t utc = static_cast<int64_t>(timegm(&fields)) - offsetSeconds;
            EXPECT_LE(before, utc) << lines[i];
            EXPECT_LE(utc, after) << lines[i];
        }
    }

    TestSupport::TempDir dir_;
};

TEST_F(VerboseLogTest, LinesCarryLocalTimeWithOffsetAndClampedLevelMarkers) {
    // The sign in a POSIX TZ value is reversed: it says what to add to local time to reach UTC, so
    // "-05:30" is a zone ahead of UTC.
    ExpectLines("QST-05:30", "+05:30", 5 * 3600 + 30 * 60);
    ExpectLines("QWT+03", "-03:00", -3 * 3600);
    ExpectLines("UTC0", "+00:00", 0);
}

TEST_F(VerboseLogTest, LinesAreAppendedToWhatTheFileHolds) {
    const std::string path = dir_ / "log";
    // The temporary stream closes at the end of this statement, so its text is in the file before
    // the log is opened.
    std::ofstream(path) << "kept\n";
    auto component = ComponentLoggingTo(
        std::make_unique<Common::FileStream>(Common::FileStream::OpenFileForAppend(path, true)));
    component->VerboseLog(0, "new");
    // The component still holds the log open, so the line must have reached the file without
    // waiting for a close.
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kept");
    EXPECT_NE(lines[1].find(" | I | new"), std::string::npos);
}

TEST_F(VerboseLogTest, AFileNameCannotForgeALine) {
    const std::string path = dir_ / "log";
    auto component = ComponentLoggingTo(
        std::make_unique<Common::FileStream>(Common::FileStream::OpenFileForAppend(path, true)));
    // Written raw, the line break would give a second line that looks like a genuine error entry.
    // It must come out as a backslash and an n, and the other two control characters as \x0D and
    // \x1B.
    component->VerboseLog(0, "quarantined '/tmp/x\n2027-01-04T10:00:00.000000+00:00 | E | forged\r\x1b[2J'");
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" | I | quarantined '/tmp/x\\n2027-01-04T10:00:00.000000+00:00 | E | forged\\x0D\\x1B[2J'"),
              std::string::npos)
        << lines[0];
}

TEST_F(VerboseLogTest, AFailedWriteIsIgnored) {
    const std::string path = dir_ / "read-only";
    std::ofstream(path) << "unchanged";
    // A read-only stream refuses every write with a Common::Error.
    auto component =
        ComponentLoggingTo(std::make_unique<Common::FileStream>(Common::FileStream::OpenFileI(path)));
    EXPECT_NO_THROW(component->VerboseLog(2, "lost"));
    EXPECT_EQ(ReadLines(path), std::vector<std::string>{"unchanged"});

    // With no stream at all, VerboseLog returns before it formats anything.
    EXPECT_NO_THROW(ComponentLoggingTo(nullptr)->VerboseLog(2, "nowhere"));
}

}  // namespace
