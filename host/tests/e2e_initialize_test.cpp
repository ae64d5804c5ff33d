/*
 * Takes the built add-on through its start in a host with the real driver manager and judges the
 * outcome from outside. Each test makes a configuration whose path templates point into a
 * temporary directory, puts a quarantine.yaml there when the case calls for one, and starts a
 * session on a new framework. Success is read from the disk, as directory modes and the tables of
 * the SQLite file; failure is read from the result and the log. The setup has to be written before
 * initialization, and tests that use the Initialize helper end with the stop sequence and a check
 * that the interfaces were given back.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "addon_test_support.h"
#include "host/dmcore.h"
#include "testsupport/temp_dir.h"

namespace {

using HostTest::SETUP_TEXT;

// The mask keeps the permission, set-ID and sticky bits and drops the file type, so a directory
// with st_mode 040700 gives 0700. A failed stat gives 0, which makes a missing directory fail the
// comparison instead of needing a check of its own.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> TablesOf(const std::string& databasePath) {
    std::vector<std::string> tables;
    sqlite3* database = nullptr;
    // Read-only without the create flag: a missing database stays missing and gives an empty list,
    // so the test can't make the file it is looking for.
    if (sqlite3_open_v2(databasePath.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            database, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;",
            [](void* out, int, char** values, char**) {
                // The callback has no captures because SQLite takes a plain function pointer; the
                // vector travels through the void pointer. Returning 0 lets sqlite3_exec go on to
                // the next row, anything else would abort it.
                static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
                return 0;
            },
            &tables, nullptr);
    }
    // Also reached after a failed open, since SQLite can hand out a handle that needs closing even
    // then; closing a null handle does nothing.
    sqlite3_close(database);
    return tables;
}

// The built add-on, loaded with dlopen into a host with the real driver manager, initialized
// on a module directory of its own.
class AddonInitializeTest : public HostTest::AddonTest {
protected:
    // Both templates name the same directory, and {topdir} is left undefined on purpose:
    // AutorunWithoutTopDirectory depends on that.
    static Host::Config QuarantineConfig(const std::string& root) {
        Host::Config config;
        config.SetInteger("quarantine", "active", 1);
        config.AddPathTemplate("moduledir", root);
        config.AddPathTemplate("rootdir", root);
        return config;
    }

    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before the add-on reads it.
    void WriteSetup(const std::string& text) { std::ofstream(root_ / "quarantine.yaml") << text; }

    // Load and request interfaces, then initialize; its result.
    int32_t Initialize(Host::Config config) {
        Host::Framework& framework = NewSession(std::move(config));
        // The driver manager has to be on offer before RequestInterfaces asks for it.
        Host::DmCore::Offer(framework);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // can't be used in a function that returns int32_t.
        EXPECT_EQ(session_->Load(), 0);
        EXPECT_EQ(session_->RequestInterfaces(), 0);
        return session_->Initialize();
    }

    // The add-on is stopped as the host stops it, and gave every interface back.
    void StopAndCheckReleases() {
        EXPECT_EQ(session_->PreStop(), 0);
        EXPECT_EQ(session_->Stop(), 0);
        EXPECT_EQ(session_->CheckReleases(), "");
    }

    TestSupport::TempDir root_;
};

TEST_F(AddonInitializeTest, CreatesPrivateStorageAndOpensTheDatabase) {
    WriteSetup(SETUP_TEXT);
    // Made in advance with a mode other than 0700, to tell a kept mode from one that was set. The
    // umask applies here: 022 leaves 0755 as it is, while 077 would make it 0700 and fail the
    // check below.
    ASSERT_EQ(::mkdir((root_ / "var").c_str(), 0755), 0);
    ASSERT_EQ(Initialize(QuarantineConfig(root_.Path())), 0);
    for (const Host::Logger::Line& line : framework_->Log().Lines()) {
        EXPECT_LT(line.level, CRTTI_LOG_ERROR) << line.text;
    }
    // Directories made for the storage are the service's own; one that existed keeps its
    // mode.
    for (const char* directory : {"var/db", "var/archives", "var/uploads"}) {
        EXPECT_EQ(ModeOf(root_ / directory), 0700u) << directory;
    }
    EXPECT_EQ(ModeOf(root_ / "var"), 0755u);
    const std::vector<std::string> tables = TablesOf(root_ / "var/db/quarantine.db");
    // Only presence is checked, so further tables in the database do no harm.
    for (const char* table : {"activities", "archives", "archives_history", "audit", "progress", "properties",
                              "requests", "cleanset"}) {
        EXPECT_NE(std::find(tables.begin(), tables.end(), table), tables.end()) << table;
    }
    EXPECT_EQ(session_->ModelStatus(1), 0);
    StopAndCheckReleases();
}

TEST_F(AddonInitializeTest, ASecondInitializationIsRefusedWhileTheBackendRuns) {
    WriteSetup(SETUP_TEXT);
    ASSERT_EQ(Initialize(QuarantineConfig(root_.Path())), 0);
    // The refusal must leave the first backend intact: the stop and the release check below still
    // have to succeed.
    EXPECT_EQ(session_->Initialize(), 1);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't initialize: the quarantine is initialized already"));
    StopAndCheckReleases();
}

TEST_F(AddonInitializeTest, InitializingWithoutTheHostInterfacesFails) {
    WriteSetup(SETUP_TEXT);
    // Goes around the Initialize helper, which would offer the driver manager and request the
    // interfaces.
    NewSession(QuarantineConfig(root_.Path()));
    ASSERT_EQ(session_->Load(), 0);
    EXPECT_EQ(session_->Initialize(), 1);
    EXPECT_TRUE(Logged(CRTTI_LOG_ERROR, "Can't initialize: the host interfaces were not obtained"));
}

struct FailureCase {
    const char* name;
    // Prepares the module directory (its path) and the configuration; gives the message.
    std::string (*prepare)(const std::string& root, Host::Config& config);
};

// The whole configuration is replaced by one without path templates, so {moduledir} can't be
// resolved and appears unexpanded in the message.
std::string NoModuleDirectory(const std::string&, Host::Config& config) {
    Host::Config without;
    without.SetInteger("quarantine", "active", 1);
    config = without;
    return "Can't resolve file path: {moduledir}/quarantine.yaml";
}

std::string AutorunWithoutTopDirectory(const std::string& root, Host::Config& config) {
    std::ofstream(root + "/quarantine.yaml") << SETUP_TEXT;
    // Turning autorun on is what makes {topdir} necessary; the other cases run without it.
    config.SetInteger("quarantine", "autorun", 1);
    return "Can't resolve file path: {topdir}";
}

std::string NoSetupFile(const std::string& root, Host::Config&) { return root + "/quarantine.yaml"; }

std::string BrokenYaml(const std::string& root, Host::Config&) {
    // The bracket opens a sequence that is not closed, which is a syntax error in YAML. The
    // parser's own words follow the returned text and are left open.
    std::ofstream(root + "/quarantine.yaml") << "locations: [\n";
    return "Can't parse yaml file '" + root + "/quarantine.yaml': ";
}

std::string MissingKey(const std::string& root, Host::Config&) {
    std::string text = SETUP_TEXT;
    // Takes out the whole line with its newline, so that the rest stays well-formed. The same key
    // with the null value ~ is accepted in the other tests; its absence is not. If the setup text
    // no longer held this line, find would give npos and erase would throw std::out_of_range.
    text.erase(text.find("  connect-timeout: ~\n"), std::string("  connect-timeout: ~\n").size());
    std::ofstream(root + "/quarantine.yaml") << text;
    return "Can't parse yaml file '" + root +
           "/quarantine.yaml': yaml node 'upload/connect-timeout' is not an "
           "unsigned integer: ";
}

std::string DatabaseCannotBeOpened(const std::string& root, Host::Config&) {
    std::string text = SETUP_TEXT;
    // The database path names a directory.
    const std::string storage = "{rootdir}/var/db/quarantine.db";
    text.replace(text.find(storage), storage.size(), "{rootdir}/var/db");
    std::ofstream(root + "/quarantine.yaml") << text;
    ::mkdir((root + "/var").c_str(), 0700);
    ::mkdir((root + "/var/db").c_str(), 0700);
    return "Can't open database file: '" + root + "/var/db'";
}

std::string StorageBlockedByAFile(const std::string& root, Host::Config&) {
    std::ofstream(root + "/quarantine.yaml") << SETUP_TEXT;
    // A regular file stands where a parent directory is needed, so nothing can be created below
    // it.
    std::ofstream(root + "/var") << "not a directory";
    return "Can't create directory: '" + root + "/var/archives'; ";
}

TEST_F(AddonInitializeTest, FailuresAreLoggedAndLeaveThePlaceholder) {
    const std::vector<FailureCase> cases = {
        {"no module directory", &NoModuleDirectory},
        {"autorun without top directory", &AutorunWithoutTopDirectory},
        {"no setup file", &NoSetupFile},
        {"broken yaml", &BrokenYaml},
        {"missing key", &MissingKey},
        {"database cannot be opened", &DatabaseCannotBeOpened},
        {"storage blocked by a file", &StorageBlockedByAFile},
    };
    for (const FailureCase& failure : cases) {
        SCOPED_TRACE(failure.name);
        // A directory for each case, because the files one case leaves behind would change the
        // next.
        TestSupport::TempDir root;
        Host::Config config = QuarantineConfig(root.Path());
        const std::string message = failure.prepare(root.Path(), config);
        EXPECT_EQ(Initialize(config), 1);
        const std::vector<Host::Logger::Line> lines = framework_->Log().Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().level, CRTTI_LOG_ERROR);
        // The message must be in the last line, so nothing may be logged after the failure. It is
        // searched for as a part because several cases return only the beginning of the text.
        EXPECT_NE(lines.back().text.find(message), std::string::npos) << lines.back().text;
        // The model status waits for a backend instead of reaching the placeholder.
        EXPECT_EQ(session_->ModelStatus(1), 0);
        EXPECT_FALSE(framework_->Log().Contains(CRTTI_LOG_ERROR, "Off-cycle"));
        // A failed initialization must still leave an add-on that can be stopped and that returns
        // its interfaces.
        StopAndCheckReleases();
    }
}

}  // namespace
