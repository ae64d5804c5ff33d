#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/state_home.h"
#include "e2e_support.h"
#include "tool_process.h"

namespace {

constexpr int FILES_PER_BATCH = 4;
constexpr size_t FILE_SIZE = 1 << 20;
constexpr int ROUNDS_PER_SIGNAL = 3;
// Long enough to reach every step of a batch, from the start-up to the end.
constexpr int LATEST_SIGNAL_MS = 2000;

// The records of `list --json`, by "<location>/<file>".
std::map<std::string, Json::Value> ListedByPath(const std::string& json) {
    std::map<std::string, Json::Value> records;
    for (const Json::Value& value : E2e::JsonLines(json)) {
        records[value["location"].asString() + "/" + value["file"].asString()] = value;
    }
    return records;
}

class ToolSignalTest : public ::testing::TestWithParam<int> {
protected:
    ToolSignalTest() { ::mkdir(samples_.c_str(), 0755); }

    TestSupport::TempDir scratch_;
    const std::string home_ = scratch_ / "home";
    const std::string samples_ = scratch_ / "samples";
};

// A batch ended by a signal at a random moment, then the tool run again: the next run starts
// (the database is recovered by the add-on's own connection), and every file is either at its
// place, unchanged, or in a registered archive that holds it, never both and never neither.
TEST_P(ToolSignalTest, TheNextRunWorksAndEveryFileIsInPlaceOrArchived) {
    const int signal = GetParam();
    const unsigned seed = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> moment(0, LATEST_SIGNAL_MS);
    std::map<std::string, std::string> contents;  // every file ever made, by path
    for (int round = 0; round < ROUNDS_PER_SIGNAL; ++round) {
        const int delay = moment(random);
        SCOPED_TRACE("round " + std::to_string(round) + ", signal after " + std::to_string(delay) + " ms");
        std::vector<std::string> words = {"quarantine"};
        for (int index = 0; index < FILES_PER_BATCH; ++index) {
            const std::string path =
                samples_ + "/r" + std::to_string(round) + "-" + std::to_string(index) + ".bin";
            contents[path] = E2e::PseudoRandomBytes(FILE_SIZE, static_cast<unsigned>(round * 16 + index));
            E2e::WriteFile(path, contents[path]);
            words.push_back(path);
        }
        E2e::ToolProcess batch(home_, words, scratch_ / "batch");
        usleep(static_cast<useconds_t>(delay) * 1000);
        batch.Signal(signal);
        batch.Wait();

        E2e::ToolProcess lister(home_, {"list", "--json"}, scratch_ / "list");
        ASSERT_EQ(lister.Wait(), 0) << lister.Err();
        const std::map<std::string, Json::Value> listed = ListedByPath(lister.Out());
        for (const auto& [path, content] : contents) {
            SCOPED_TRACE(path);
            const bool inPlace = E2e::Exists(path);
            if (inPlace) {
                EXPECT_TRUE(E2e::SameContent(E2e::ReadFile(path), content));
            }
            const auto record = listed.find(path);
            const bool archived = record != listed.end();
            if (archived) {
                EXPECT_FALSE(record->second.isMember("problem")) << record->second["problem"].asString();
                const std::string archive =
                    home_ + "/archives/" + record->second["archive"].asString() + ".zip";
                EXPECT_TRUE(E2e::SameContent(E2e::ReadArchiveEntry(archive, "data"), content));
            }
            EXPECT_NE(inPlace, archived) << (inPlace ? "in place and archived" : "lost");
        }
        for (const std::string& name : E2e::FilesIn(home_ + "/archives")) {
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        }
    }

    // Whatever the signals left in place is quarantined by the next batch.
    std::vector<std::string> words = {"quarantine"};
    for (const auto& [path, content] : contents) {
        if (E2e::Exists(path)) {
            words.push_back(path);
        }
    }
    if (words.size() > 1) {
        E2e::ToolProcess rest(home_, words, scratch_ / "rest");
        EXPECT_EQ(rest.Wait(), 0) << rest.Err();
        for (size_t index = 1; index < words.size(); ++index) {
            EXPECT_FALSE(E2e::Exists(words[index])) << words[index];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolSignalTest, ::testing::Values(SIGKILL, SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGKILL  ? "Kill"
                                                : info.param == SIGINT ? "Interrupt"
                                                                       : "Terminate");
                         });

}  // namespace
