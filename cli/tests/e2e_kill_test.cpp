#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

extern char** environ;

namespace {

using E2e::Rows;

constexpr int DRIVER_ANSWER_TIMEOUT_MS = 300000;

struct DriverRun {
    std::string output;  // "stopped\n", or "finished <status>\n" when the point was never reached
    bool killed = false;
};

// Runs the driver until it reports the point reached (then kills it with SIGKILL) or ends.
DriverRun RunDriverUntil(const std::string& home, const std::string& file, const std::string& point) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<std::string> words = {QT_KILL_DRIVER, "--home", home, "--file", file, "--stop-at", point};
    std::vector<char*> arguments;
    for (std::string& word : words) {
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, QT_KILL_DRIVER, &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    DriverRun run;
    if (spawned != 0) {
        ::close(pipeFds[0]);
        ADD_FAILURE() << "can't start " << QT_KILL_DRIVER;
        return run;
    }
    // The driver prints one line: when it has one, it is stopped or has finished.
    while (run.output.find('\n') == std::string::npos) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (::poll(&readable, 1, DRIVER_ANSWER_TIMEOUT_MS) <= 0) {
            ADD_FAILURE() << "no answer from the driver at " << point;
            break;
        }
        char chunk[64];
        const ssize_t got = ::read(pipeFds[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        run.output.append(chunk, static_cast<size_t>(got));
    }
    ::close(pipeFds[0]);
    run.killed = ::kill(child, SIGKILL) == 0;
    int status = 0;
    ::waitpid(child, &status, 0);
    return run;
}

class KillEndToEndTest : public ::testing::TestWithParam<const char*> {};

// Whatever moment the service dies at, after a restart the file is at its place or in a
// registered archive that holds it, never neither and never both (a quarantine cut short is
// finished or undone by the next start).
TEST_P(KillEndToEndTest, TheFileSurvivesAKillAtAnyPointOfItsQuarantine) {
    const std::string point = GetParam();
    E2e::Installation site;
    const std::string content = E2e::PseudoRandomBytes(1 << 20, 11);
    const std::string file = site.Sample("victim.bin", content);

    const DriverRun run = RunDriverUntil(site.Home(), file, point);
    ASSERT_EQ(run.output, "stopped\n") << "the driver never reached " << point;

    site.Start();
    const bool inPlace = E2e::Exists(file);
    if (inPlace) {
        EXPECT_TRUE(E2e::SameContent(E2e::ReadFile(file), content));
    }
    const Rows archives = site.Query("SELECT archive FROM archives WHERE file='victim.bin';");
    for (const std::vector<std::string>& archive : archives) {
        ASSERT_TRUE(E2e::Exists(site.ArchivePath(archive[0]))) << "registered archive without its file";
        EXPECT_TRUE(E2e::SameContent(E2e::ReadArchiveEntry(site.ArchivePath(archive[0]), "data"), content));
    }
    EXPECT_TRUE(inPlace || !archives.empty()) << "the file is lost after a kill at " << point;
    EXPECT_FALSE(inPlace && !archives.empty()) << "in place and registered after a kill at " << point;
    EXPECT_LE(archives.size(), 1u);

    // No half-written archive is left, and no activity counts as running any more.
    for (const std::string& name : E2e::FilesIn(site.DataPath())) {
        EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
    EXPECT_TRUE(site.Query("SELECT activity_id FROM activities WHERE state IN (0, 2);").empty());
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KillEndToEndTest,
                         ::testing::Values("posted", "launched", "backing-up", "archived", "deleting",
                                           "deleted", "finishing", "quarantined", "completed"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
