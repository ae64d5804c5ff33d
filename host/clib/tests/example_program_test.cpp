/*
 * Runs the example C program as a separate process and judges it by its exit status, its output,
 * the file it was given and the state directory it leaves. The fixture gives each test its own
 * scratch directory with the state directory below it. One test lets the example finish and then
 * opens the same state directory in-process to count the archives; the other holds that
 * directory's lock while the example runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "c_host_test_support.h"
#include "cli/state_home.h"
#include "cli/state_lock.h"
#include "host/quarantine_host.h"

namespace {

using CHostTest::RunProgram;

class ExampleProgramTest : public ::testing::Test {
protected:
    std::string NewFile(const std::string& name, const std::string& content) {
        const std::string path = dir_ / name;
        TestSupport::WriteFile(path, content);
        return path;
    }

    TestSupport::TempDir dir_;
    // Built from dir_, so it has to stay declared after it: members are initialized in declaration
    // order.
    const std::string home_ = dir_ / "state";
};

TEST_F(ExampleProgramTest, QuarantinesListsAndRestoresAFileThroughTheCLibrary) {
    const std::string content = "a file for the C example\n";
    const std::string file = NewFile("sample.txt", content);

    const CHostTest::ProgramRun run = RunProgram("", {QT_C_EXAMPLE, home_, file});

    ASSERT_EQ(run.status, 0) << run.err;
    // The archive identifier differs from run to run, so the expected text takes it from the first
    // output line; the comparison then requires the same identifier in the list and restore lines.
    EXPECT_EQ(run.out, CHostTest::ExpectedExampleOutput(run.out, file, content));
    EXPECT_EQ(TestSupport::ReadFile(file), content);
    // The restore took the archive out of quarantine: the state directory holds none.
    QuarantineHost* host = nullptr;
    QuarantineHostTables tables{};
    ASSERT_EQ(quarantine_host_open(home_.c_str(), QT_ADDON_PATH, &host, nullptr), QUARANTINE_HOST_OK);
    ASSERT_EQ(quarantine_host_get_tables(host, &tables, nullptr), QUARANTINE_HOST_OK);
    // Starts at a value other than the expected 0, so a statistics callback that never ran fails
    // the check below.
    uint32_t archives = 99;
    tables.quarantine->get_statistics(
        tables.quarantine,
        [](const _QuarantineStatistics* s, void* c) { *static_cast<uint32_t*>(c) = s->archives; }, &archives,
        nullptr);
    EXPECT_EQ(archives, 0u);
    quarantine_host_close(host);
}

TEST_F(ExampleProgramTest, ADirectoryAnotherProcessRunsOnIsRefusedNamingTheHolder) {
    const std::string file = NewFile("kept.txt", "not touched\n");
    const std::string home = QuarantineCtl::PrepareStateHome(home_);
    // Lives to the end of the test, so the directory is held for the whole run of the example.
    const QuarantineCtl::StateDirectoryLock held(home, "the test's service", false, {});

    const CHostTest::ProgramRun run = RunProgram("", {QT_C_EXAMPLE, home_, file});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("quarantine-example: open: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("the test's service"), std::string::npos) << run.err;
    EXPECT_EQ(TestSupport::ReadFile(file), "not touched\n");
}

}  // namespace
