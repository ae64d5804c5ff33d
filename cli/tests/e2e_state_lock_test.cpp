#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/command_service.h"
#include "cli/state_home.h"
#include "cli/state_lock.h"
#include "e2e_support.h"
#include "tool_process.h"

namespace {

constexpr int PATIENCE_MS = 120000;

bool Contains(const std::string& text, const std::string& fragment) {
    return text.find(fragment) != std::string::npos;
}

// Polls until `condition` holds; false when it did not within the patience.
template <typename Condition>
bool Eventually(Condition condition) {
    for (int waited = 0; waited < PATIENCE_MS; waited += 10) {
        if (condition()) {
            return true;
        }
        usleep(10000);
    }
    return condition();
}

class StateLockTest : public ::testing::Test {
protected:
    StateLockTest() {
        QuarantineCtl::PrepareStateHome(home_);
        ::mkdir(samples_.c_str(), 0755);
    }
    std::string Sample(const std::string& name, const std::string& content) {
        const std::string path = samples_ + "/" + name;
        E2e::WriteFile(path, content);
        return path;
    }
    std::vector<std::string> Archives() const { return E2e::FilesIn(home_ + "/archives"); }

    TestSupport::TempDir scratch_;
    const std::string home_ = scratch_ / "home";
    const std::string samples_ = scratch_ / "samples";
};

// While the state directory is held, a run with --no-wait refuses at once and names the holder;
// runs without it say for whom they wait, wait, and then do their work one after the other.
TEST_F(StateLockTest, RunsWaitForTheHolderOrRefuseWithNoWait) {
    auto held = std::make_unique<QuarantineCtl::StateDirectoryLock>(home_, "test holder", false, nullptr);
    const std::string holder = "process " + std::to_string(::getpid()) + " (test holder)";

    E2e::ToolProcess refused(home_, {"--no-wait", "list"}, scratch_ / "refused");
    EXPECT_EQ(refused.Wait(), 2);
    EXPECT_TRUE(Contains(refused.Err(), "quarantinectl: the state directory '" + home_ + "' is in use by " +
                                            holder + "; not waiting (--no-wait)\n"))
        << refused.Err();

    const std::string first = Sample("first.bin", "first");
    const std::string second = Sample("second.bin", "second");
    E2e::ToolProcess a(home_, {"quarantine", first}, scratch_ / "a");
    E2e::ToolProcess b(home_, {"quarantine", second}, scratch_ / "b");
    const std::string waiting =
        "quarantinectl: waiting for the state directory '" + home_ + "', in use by " + holder;
    ASSERT_TRUE(Eventually([&] { return Contains(a.Err(), waiting) && Contains(b.Err(), waiting); }))
        << a.Err() << b.Err();
    int result = 0;
    EXPECT_FALSE(a.EndsWithin(200, result)) << "ran while the state directory was held";
    EXPECT_TRUE(E2e::Exists(first));

    held.reset();
    EXPECT_EQ(a.Wait(), 0) << a.Err();
    EXPECT_EQ(b.Wait(), 0) << b.Err();
    EXPECT_FALSE(E2e::Exists(first));
    EXPECT_FALSE(E2e::Exists(second));
    EXPECT_EQ(Archives().size(), 2u);
}

// A second run while the first one quarantines a large file: without the lock its start-up
// would delete the first one's unfinished archive or register its finished one.
TEST_F(StateLockTest, ASecondRunNeverWorksBesideTheFirst) {
    const std::string content = E2e::PseudoRandomBytes(48 << 20, 5);
    const std::string file = Sample("large.bin", content);
    E2e::ToolProcess first(home_, {"quarantine", file}, scratch_ / "first");
    const std::string holderNote = home_ + "/" + QuarantineCtl::HOLDER_NOTE_NAME;
    const std::string pid = std::to_string(first.Pid());
    ASSERT_TRUE(Eventually(
        [&] { return E2e::Exists(holderNote) && E2e::ReadFile(holderNote).rfind(pid + " ", 0) == 0; }));

    E2e::ToolProcess refused(home_, {"--no-wait", "list"}, scratch_ / "refused");
    const int refusedStatus = refused.Wait();
    int firstStatus = -100;
    if (first.EndsWithin(0, firstStatus)) {
        GTEST_SKIP() << "the first run ended before the second one started";
    }
    EXPECT_EQ(refusedStatus, 2);
    EXPECT_TRUE(Contains(refused.Err(), "is in use by process " + pid + " (quarantinectl --home " + home_ +
                                            " quarantine " + file + "); not waiting (--no-wait)"))
        << refused.Err();

    E2e::ToolProcess lister(home_, {"list", "--json"}, scratch_ / "lister");
    EXPECT_EQ(first.Wait(), 0) << first.Err();
    EXPECT_EQ(lister.Wait(), 0) << lister.Err();
    EXPECT_FALSE(E2e::Exists(file));
    const std::vector<std::string> archives = Archives();
    ASSERT_EQ(archives.size(), 1u);
    EXPECT_TRUE(E2e::SameContent(E2e::ReadArchiveEntry(home_ + "/archives/" + archives[0], "data"), content));
    // The lister saw the first run's result, not a state in between.
    EXPECT_TRUE(Contains(lister.Out(), archives[0].substr(0, archives[0].size() - 4))) << lister.Out();
}

// A run that waits for the directory is served by a service that comes up on it meanwhile,
// instead of waiting for the holder's end.
TEST(StateLockServiceTest, ARunWaitingForTheDirectoryIsServedByAServiceThatComesMeanwhile) {
    E2e::Installation site;
    QuarantineCtl::StateDirectoryLock held(site.Home(), "test holder", false, nullptr);
    E2e::ToolProcess listed(site.Home(), {"--json", "list"}, site.Home() + "/listed");
    ASSERT_TRUE(Eventually([&] { return Contains(listed.Err(), "waiting for the state directory"); }))
        << listed.Err();

    QuarantineCtl::AddonHost& host = site.Start();
    const QuarantineCtl::GlobalOptions options;
    const QuarantineCtl::Session session{options,    site.Home(),     site.Setup(),
                                         site.Q(),   site.Lower(),    site.Cleanset(),
                                         *host.Tables().sampleUpload};
    QuarantineCtl::CommandService service(site.Home());
    service.Serve(session);
    int exitCode = -100;
    EXPECT_TRUE(listed.EndsWithin(PATIENCE_MS, exitCode)) << "still waiting: " << listed.Err();
    EXPECT_EQ(exitCode, 0) << listed.Err();
    service.Stop();
}

}  // namespace
