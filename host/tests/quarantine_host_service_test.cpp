/*
 * Runs quarantine-host as a separate process in a temporary directory and steers it from outside:
 * a dropped JSON file carries requests, SIGHUP starts maintenance and SIGTERM ends the run.
 * Effects are read from the file system, the SQLite database, the host log and the captured
 * output. The flag file in the drop directory is the meeting point: the helpers go on only when it
 * exists. Successive runs share the directory, so each starts from what the one before left, and
 * the test edits the database only between runs.
 */
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "addon_test_support.h"
#include "quarantine_tables_support.h"
#include "testsupport/files.h"
#include "testsupport/service_process.h"
#include "testsupport/temp_dir.h"

namespace {

using TestSupport::Exists;
using TestSupport::WaitUntil;

// Upper limit for each wait on a file, a row or the end of the process.
constexpr std::chrono::seconds kPatience{60};

// Every row of a query on the add-on's database, columns joined by "|".
std::vector<std::string> Query(const std::string& database, const std::string& sql) {
    sqlite3* connection = nullptr;
    std::vector<std::string> rows;
    // Opened without the create flag, so a database that does not exist yet is not made by looking
    // at it; the result is then empty.
    if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // The service may hold a lock on the same file. The query then retries for up to 60
        // seconds instead of failing at once.
        sqlite3_busy_timeout(connection, 60000);
        sqlite3_exec(
            connection, sql.c_str(),
            [](void* out, int count, char** values, char**) {
                std::string row;
                for (int i = 0; i < count; ++i) {
                    // SQL NULL arrives as a null pointer, from which no std::string may be built.
                    // A row of "a" and NULL becomes "a|NULL".
                    row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
                }
                static_cast<std::vector<std::string>*>(out)->push_back(row);
                // Any other value would make SQLite abort the query after this row.
                return 0;
            },
            &rows, nullptr);
    }
    // Reached after a failed open too, since SQLite can hand back a connection even then; closing
    // a null one does nothing.
    sqlite3_close(connection);
    return rows;
}

// quarantine-host --serve on a state directory of its own.
class HostServiceTest : public ::testing::Test {
protected:
    HostServiceTest() {
        std::ofstream(dir_ / "host.conf") << "[quarantine]\nactive = 1\n[paths]\nmoduledir = " << dir_.Path()
                                          << "\nrootdir = " << dir_.Path() << "\n";
        TestSupport::WriteFile(dir_ / "quarantine.yaml", HostTest::SETUP_TEXT);
        ::mkdir(files_.c_str(), 0700);
    }

    std::unique_ptr<TestSupport::ServiceProcess> Serve() {
        auto service = std::make_unique<TestSupport::ServiceProcess>(
            std::vector<std::string>{QT_HOST_PROGRAM, "--addon", QT_ADDON_PATH, "--config", dir_ / "host.conf",
                                     "--log", dir_ / "host.log", "--serve"},
            std::vector<std::string>{}, output_);
        EXPECT_TRUE(WaitUntil([&] { return Exists(flag_); }, kPatience)) << Output();
        return service;
    }
    // Takes the process over, so the caller can't use it after the stop. An exit status other than
    // 0 fails the test here.
    void StopService(std::unique_ptr<TestSupport::ServiceProcess> service) {
        service->Signal(SIGTERM);
        EXPECT_EQ(service->WaitForExit(kPatience), 0) << Output();
    }
    // Drops a request file and waits until the monitor took it and came back.
    void Drop(const std::string& requests) {
        TestSupport::WriteFile(drop_ + "/quarantine.json", requests);
        ::chmod((drop_ + "/quarantine.json").c_str(), 0600);
        // Removing the flag comes last, when the request file is complete and has its mode,
        // because the return of the flag is read as the sign that the requests were taken.
        ASSERT_EQ(::unlink(flag_.c_str()), 0);
        ASSERT_TRUE(WaitUntil([&] { return Exists(flag_); }, kPatience)) << Output();
    }
    // The name goes into the JSON unescaped, so it must hold no quotes or backslashes.
    std::string Quarantine(const std::string& name) {
        return R"({"action":"QUARANTINE","file":")" + files_ + "/" + name +
               R"(","threat":"EICAR","initiator":"drop"})";
    }
    std::string Output() const { return TestSupport::ReadFile(output_); }
    std::string HostLog() const { return TestSupport::ReadFile(dir_ / "host.log"); }
    std::vector<std::string> Rows(const std::string& sql) const { return Query(database_, sql); }

    // Stays the first member: the paths below are built from it in declaration order.
    TestSupport::TempDir dir_;
    const std::string files_ = dir_ / "files";
    const std::string drop_ = dir_ / "autorun";
    const std::string flag_ = drop_ + "/quarantine.autorun";
    const std::string output_ = dir_ / "output";
    const std::string database_ = dir_ / "var/db/quarantine.db";
};

// Three runs on one state: the first makes the database, the second archives two files, and the
// third lets one expire and restores the other.
TEST_F(HostServiceTest, ServesDropRequestsRetentionAndMaintenanceUntilStopped) {
    // A first run makes the database; the policy goes in while no service runs.
    StopService(Serve());
    // UPDATE changes only rows that are already there, which is why a run of the service has to
    // come first.
    Query(database_,
          "UPDATE properties SET int_value=1 WHERE prop_id='policy_applied';"
          "UPDATE properties SET str_value='service' WHERE prop_id='policy_name';"
          "UPDATE properties SET int_value=86400 WHERE prop_id='policy_retention';"
          "UPDATE properties SET int_value=600 WHERE prop_id='policy_cleanset';");
    TestSupport::WriteFile(files_ + "/kept", "kept sample");
    TestSupport::WriteFile(files_ + "/expiring", "expiring sample");

    auto service = Serve();
    Drop("[" + Quarantine("kept") + "," + Quarantine("expiring") + "]");
    EXPECT_FALSE(Exists(files_ + "/kept"));
    EXPECT_FALSE(Exists(files_ + "/expiring"));
    EXPECT_EQ(Rows("SELECT count(*) FROM archives"), std::vector<std::string>{"2"});
    StopService(std::move(service));
    // Its retention ends a few seconds into the next run.
    Query(database_, "UPDATE archives SET retention=strftime('%s','now')-timestamp+3 WHERE file='expiring'");

    // An archive taken 10 seconds before the update now has a retention of 13, so it ends 3
    // seconds after the update, whatever time the second run took.
    service = Serve();
    EXPECT_TRUE(WaitUntil([&] { return Rows("SELECT file FROM archives") == std::vector<std::string>{"kept"}; },
                          kPatience));
    // Written before the signal, so that the maintenance finds it. The archive is chosen by the
    // MD5 of its content, not by its name or path.
    TestSupport::WriteFile(dir_ / "quarantine-maintenance.config",
                           "[restore-by-md5]\nitems = " + HostTest::UpperHexMd5("kept sample") + "\n");
    service->Signal(SIGHUP);
    EXPECT_TRUE(WaitUntil([&] { return Exists(files_ + "/kept"); }, kPatience)) << HostLog();
    // The restored file appears before this is checked, and the stop waits for both, so the
    // maintenance has also dealt with its configuration by then.
    EXPECT_TRUE(WaitUntil([&] { return !Exists(dir_ / "quarantine-maintenance.config"); }, kPatience));
    StopService(std::move(service));

    EXPECT_EQ(TestSupport::ReadFile(files_ + "/kept"), "kept sample");
    EXPECT_FALSE(Exists(files_ + "/expiring"));
    EXPECT_TRUE(Rows("SELECT * FROM archives").empty());
    // Read after the last stop, so the shutdown lines are included. Signal 15 is the SIGTERM sent
    // by StopService.
    const std::string output = Output();
    EXPECT_NE(output.find("model status 1: 0\nmaintenance: 0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("stopping on signal 15\npre-stop: 0\nstop: 0\ndestroy: 0\nrelease check: 0\n"),
              std::string::npos)
        << output;
    EXPECT_NE(HostLog().find("has been deleted by retention schedule"), std::string::npos);
}

}  // namespace
