// `quarantinectl status`, with and without a service on the state directory.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli/state_lock.h"
#include "e2e_support.h"
#include "notify_socket.h"
#include "testsupport/files.h"
#include "testsupport/service_process.h"
#include "tool_run.h"

namespace {

// Compares the tool's status report with what the state directory really holds: the archive's size
// on disk and the row in the database. The fixture makes one archive through its own host and
// stops that host before the tool runs. One test then asks with no service and expects exit status
// 3; the other starts a daemon, waits until it reports ready and expects 0. Both check the archive
// figures with the same helper. This limit applies separately to the wait for readiness and to the
// wait for the exit.
constexpr std::chrono::seconds kPatience{120};

class StatusTest : public ::testing::Test {
protected:
    // One archive, kept an hour from now, and uploads named a server.
    void SetUp() override {
        site_.Start();
        // The 3600 seconds come back in ExpectArchives, which adds them to the stored timestamp;
        // change both together.
        ASSERT_FALSE(site_.ApplyPolicy(3600));
        const std::vector<QuarantineCtl::TaskOutcome> outcomes =
            site_.QuarantineFiles({site_.Sample("held", E2e::PseudoRandomBytes(5000, 1))});
        ASSERT_EQ(outcomes.at(0).status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(outcomes.at(0));
        archive_ = outcomes.at(0).archiveID.value_or("");
        site_.Stop();
        std::string setup = E2e::ReadFile(site_.Home() + "/quarantine.yaml");
        const std::string noServer = "upload-url: \"\"";
        // Checked first because replace throws when the position is npos.
        ASSERT_NE(setup.find(noServer), std::string::npos);
        E2e::WriteFile(site_.Home() + "/quarantine.yaml",
                       setup.replace(setup.find(noServer), noServer.size(), "upload-url: \"http://127.0.0.1:9/{sha256}\""));
    }
    Json::Value Status(int expectedExit) {
        const ToolRun run = RunTool(site_.Home(), {"--json", "status"});
        EXPECT_EQ(run.status, expectedExit) << run.err;
        const std::vector<Json::Value> lines = JsonLines(run.out);
        EXPECT_EQ(lines.size(), 1u) << run.out;
        // An empty output gives a null value, so the caller's checks fail normally instead of
        // reading past the end of an empty vector.
        return lines.empty() ? Json::Value() : lines[0];
    }
    void ExpectArchives(const Json::Value& status) {
        struct stat archiveFile {};
        ASSERT_EQ(::stat(site_.ArchivePath(archive_).c_str(), &archiveFile), 0);
        EXPECT_EQ(status["archives"].asUInt64(), 1u);
        // With a single archive the total must equal the size of that one file.
        EXPECT_EQ(status["archive_bytes"].asUInt64(), static_cast<uint64_t>(archiveFile.st_size));
        // The sum is made in SQL and comes back as text: a timestamp of 1000 gives "4600". That is
        // why the reported number is turned into a string for the comparison.
        const E2e::Rows stored = site_.Query("SELECT timestamp + 3600 FROM archives;");
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(status["next_deletion"]["archive"].asString(), archive_);
        EXPECT_EQ(std::to_string(status["next_deletion"]["at"].asInt64()), stored[0][0]);
        EXPECT_TRUE(status["uploads"].asBool());
    }

    E2e::Installation site_;
    std::string archive_;
};

TEST_F(StatusTest, WithoutAServiceItSaysSoAndExits3) {
    const Json::Value status = Status(3);
    EXPECT_FALSE(status["service"]["running"].asBool()) << status;
    // Without a service the pid is left out altogether, not reported as null or 0.
    EXPECT_FALSE(status["service"].isMember("pid"));
    EXPECT_FALSE(status["autorun"].asBool());
    EXPECT_TRUE(status["last_maintenance"].isNull());
    ExpectArchives(status);
    const ToolRun text = RunTool(site_.Home(), {"status"});
    EXPECT_EQ(text.status, 3);
    EXPECT_TRUE(Contains(text.out, "service") && Contains(text.out, "not running")) << text.out;
}

TEST_F(StatusTest, TheRunningServiceTellsItsPidStartVersionAndLastMaintenance) {
    E2e::NotifySocket notify(site_.Home() + "/notify");
    const std::string output = site_.Home() + "/daemon.out";
    // Taken before the daemon starts, so its start time cannot be earlier; within the same second
    // the two are equal.
    const std::time_t before = std::time(nullptr);
    TestSupport::ServiceProcess daemon({QT_QUARANTINECTL, "--home", site_.Home(), "daemon"}, {notify.Variable()},
                                       output);
    // Asking before this message could find no service yet. The daemon's output is shown if the
    // message does not come.
    ASSERT_TRUE(E2e::Says(notify.Next(kPatience), "READY=1")) << E2e::ReadFile(output);
    const std::string holder = E2e::ReadFile(site_.Home() + "/" + QuarantineCtl::HOLDER_NOTE_NAME);

    const Json::Value status = Status(0);
    EXPECT_TRUE(status["service"]["running"].asBool()) << status;
    // The holder note begins with the pid and a space, so "4711 x" gives "4711".
    EXPECT_EQ(std::to_string(status["service"]["pid"].asInt64()), holder.substr(0, holder.find(' ')));
    EXPECT_GE(status["service"]["since"].asInt64(), static_cast<int64_t>(before));
    EXPECT_FALSE(status["service"]["version"].asString().empty());
    EXPECT_TRUE(status["autorun"].asBool());
    // The pass at start was launched before the service said it was ready to be asked.
    EXPECT_EQ(status["last_maintenance"]["result"].asString(), QuarantineCtl::StatusName(QUARANTINE_STATUS_SUCCESS));
    ExpectArchives(status);

    // A requested end counts as success: the daemon must exit with 0, not die from the signal.
    daemon.Signal(SIGTERM);
    EXPECT_EQ(daemon.WaitForExit(kPatience), 0) << E2e::ReadFile(output);
}

}  // namespace
