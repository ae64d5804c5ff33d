#include <string>
#include <thread>
#include <vector>

#include "data_bus_test_support.h"
#include "testsupport/md5_hex.h"

namespace Quarantine::Testing {
namespace {

class MaintenanceConcurrencyTest : public DataBusTest {
protected:
    void SetUp() override {
        Start();
        ApplyPolicy(86400);
    }
    const std::string configPath_ = dir_ / "quarantine-maintenance.config";
};

// Launches from several threads at once start at most one pass that restores; the others
// find the file consumed. Every archive is restored once.
TEST_F(MaintenanceConcurrencyTest, PassesLaunchedTogetherRunOneAfterAnother) {
    std::string items;
    std::vector<std::string> archives;
    for (int i = 0; i < 3; ++i) {
        const std::string content = "sample " + std::to_string(i);
        const std::string path = dir_ / ("files/s" + std::to_string(i));
        WriteFile(path, content);
        archives.push_back(Quarantine(path));
        items += TestSupport::Md5Hex(content) + " ";
    }
    WriteFile(configPath_, "[restore-by-md5]\nitems = " + items + "\n");

    std::vector<std::thread> launchers;
    for (int i = 0; i < 4; ++i) {
        launchers.emplace_back([this] { Backend().LaunchMaintenance(); });
    }
    for (std::thread& launcher : launchers) {
        launcher.join();
    }
    ASSERT_TRUE(listener_.WaitForCalls(3));
    Stop();

    EXPECT_EQ(listener_.Calls().size(), 3u);
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "0");
    EXPECT_FALSE(Exists(configPath_));
    EXPECT_EQ(Database().Value("SELECT count(*) FROM activities WHERE name='RESTORE' AND status=0"), "3");
}

// A shutdown that comes while passes are being launched waits for every worker it let start.
TEST_F(MaintenanceConcurrencyTest, ShutdownWaitsForTheWorkersItLetStart) {
    const std::string path = dir_ / "files/sample";
    WriteFile(path, "sample");
    Quarantine(path);
    WriteFile(configPath_, "[restore-by-md5]\nitems = " + TestSupport::Md5Hex("sample") + "\n");

    std::thread launcher([this] {
        for (int i = 0; i < 20; ++i) {
            Backend().LaunchMaintenance();
        }
    });
    Backend().SignalShutdown();
    launcher.join();
    Backend().Shutdown();

    // Each pass that started also ended before Shutdown returned.
    EXPECT_EQ(log_.StartingWith("0 [maintenance] iteration started").size(),
              log_.StartingWith("0 [maintenance] iteration completed").size() +
                  log_.StartingWith("2 [maintenance] iteration early interrupt").size());
    Stop();
}

}  // namespace
}  // namespace Quarantine::Testing
