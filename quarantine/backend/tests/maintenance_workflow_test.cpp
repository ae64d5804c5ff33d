#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "data_bus_test_support.h"
#include "maintenance_addon/maintenance_workflow.h"
#include "testsupport/md5_hex.h"
#include "testsupport/other_user.h"

namespace Quarantine::Testing {
namespace {

// Records the restores and can act from inside the first one (on the pass's thread).
class MaintenanceListener : public RecordingListener {
public:
    void OnRestoreFromQuarantineByConfigCompleted(const Core::ArchiveInfo& archive, StatusCode status,
                                                  const Common::Error& error) override {
        // Recorded before the hook runs, so the restore that triggers the hook is already in
        // Calls().
        RecordingListener::OnRestoreFromQuarantineByConfigCompleted(archive, status, error);
        if (onRestored) {
            // The exchange empties the member before the call, so the hook fires once and later
            // restores pass it by, even those of a second backend.
            std::exchange(onRestored, nullptr)();
        }
    }
    std::function<void()> onRestored;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class MaintenanceTest : public DataBusTest {
protected:
    // Builds the backend here instead of calling Start() so that it reports to
    // maintenanceListener_. One test also calls this midway to bring up a new backend after
    // Stop().
    void SetUp() override {
        backend_ = CreateDataBus(config_, log_.Logger(), impersonation_, processCache_, driverManager_.Provider(),
                                 driverManager_.Decorator(), maintenanceListener_);
        ApplyPolicy(86400);
    }

    // A quarantined file of its own content; the archive ID.
    std::string Archived(const std::string& name) {
        const std::string path = dir_ / ("files/" + name);
        // The content follows from the name, so a test can compute the hash without reading the
        // file: "kept" holds "content of kept".
        WriteFile(path, "content of " + name);
        return Quarantine(path);
    }
    void WriteConfig(const std::string& text) { WriteFile(configPath_, text); }
    bool RunPass() {
        Backend().LaunchMaintenance();
        // The line stays in the log, so a test that runs a second pass must clear log_ first, or
        // this wait ends at once on the old line.
        return log_.WaitFor("0 [maintenance] iteration completed");
    }
    std::vector<std::string> Restored() {
        std::vector<std::string> calls = maintenanceListener_.Calls();
        std::sort(calls.begin(), calls.end());
        return calls;
    }

    MaintenanceListener maintenanceListener_;
    const std::string configPath_ = dir_ / "quarantine-maintenance.config";
};

TEST_F(MaintenanceTest, RestoresTheListedArchivesInEitherCaseAndDeletesTheFile) {
    const std::string upper = Archived("upper");
    const std::string lower = Archived("lower");
    const std::string kept = Archived("kept");
    const std::string upperMd5 = TestSupport::Md5Hex("content of upper");
    const std::string lowerMd5 = Lower(TestSupport::Md5Hex("content of lower"));
    // 31 digits, one short. The other malformed item in the config has the full 32 characters but
    // ends in G, which is no hex digit.
    const std::string malformed = upperMd5.substr(1);
    // Records may hold either case too.
    Database().Execute("UPDATE archives SET md5=lower(md5) WHERE archive=" + Quoted(upper));
    // Five items: two valid hashes, the first of them again in lower case, and two malformed ones,
    // which leaves the 2 unique hashes that the log reports.
    WriteConfig("; released by support\n[restore-by-md5]\nitems = " + upperMd5 + "  " + lowerMd5 + " " +
                Lower(upperMd5) + " " + malformed + " " + std::string(31, 'A') + "G\n");

    ASSERT_TRUE(RunPass());

    std::vector<std::string> expected = {"restored " + upper + " Success", "restored " + lower + " Success"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Restored(), expected);
    EXPECT_EQ(TestSupport::ReadFile(dir_ / "files/upper"), "content of upper");
    EXPECT_EQ(TestSupport::ReadFile(dir_ / "files/lower"), "content of lower");
    EXPECT_FALSE(Exists(dir_ / "files/kept"));
    EXPECT_EQ(Database().Value("SELECT archive FROM archives"), kept);
    EXPECT_FALSE(Exists(configPath_));
    // The elements of a braced list must have one type, so the plain literals are wrapped in
    // std::string.
    for (const std::string& line :
         {"1 [maintenance] Skip duplicated MD5 hash '" + Lower(upperMd5) + "'",
          "1 [maintenance] Skip potentially malformed MD5 hash '" + malformed + "'",
          "1 [maintenance] Skip potentially malformed MD5 hash '" + std::string(31, 'A') + "G'",
          std::string("0 [maintenance] Selected 2 unique MD5 hash(es) from config"),
          std::string("0 [maintenance] Selected 2 archive(s) in quarantine to restore"),
          "0 [maintenance] file deleted: " + configPath_}) {
        EXPECT_TRUE(log_.Has(line)) << line;
    }
    // Each restore is an activity of its own.
    EXPECT_EQ(Database().Value("SELECT count(*) FROM activities WHERE name='RESTORE' AND state=3 AND status=0"), "2");
}

TEST_F(MaintenanceTest, FilesThatSelectNothingAreStillConsumed) {
    const std::string archive = Archived("sample");
    const struct {
        const char* name;
        std::string text;
        std::string line;
    } cases[] = {
        {"empty file", "", "1 [maintenance] file is empty: "},
        {"no section", "[other]\nitems = " + TestSupport::Md5Hex("content of sample") + "\n",
         "0 [maintenance] Selected 0 unique MD5 hash(es) from config"},
        {"hash of no archive", "[restore-by-md5]\nitems=" + TestSupport::Md5Hex("nothing") + "\n",
         "0 [maintenance] Selected 0 archive(s) in quarantine to restore"},
        // The whole piece would put the file into the log.
        {"a long malformed piece", "[restore-by-md5]\nitems=" + std::string(100000, 'Z') + "\n",
         "1 [maintenance] Skip potentially malformed MD5 hash '" + std::string(40, 'Z') + "...' (100000 characters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        WriteConfig(c.text);
        ASSERT_TRUE(RunPass());
        EXPECT_FALSE(log_.StartingWith(c.line).empty()) << c.line;
        EXPECT_FALSE(Exists(configPath_));
    }
    EXPECT_TRUE(Restored().empty());
    EXPECT_EQ(Database().Value("SELECT archive FROM archives"), archive);
}

TEST_F(MaintenanceTest, ArchivesOfNetworkOrEncryptedLocationsAreNeverSelected) {
    const std::string network = Archived("network");
    const std::string encrypted = Archived("encrypted");
    // Both hashes in the config belong to an archive, so the expected 0 can come only from the
    // attributes column.
    Database().Execute("UPDATE archives SET attributes=1 WHERE archive=" + Quoted(network) +
                       ";UPDATE archives SET attributes=6 WHERE archive=" + Quoted(encrypted));
    WriteConfig("[restore-by-md5]\nitems = " + TestSupport::Md5Hex("content of network") + " " +
                TestSupport::Md5Hex("content of encrypted") + "\n");

    ASSERT_TRUE(RunPass());

    EXPECT_TRUE(log_.Has("0 [maintenance] Selected 0 archive(s) in quarantine to restore"));
    EXPECT_TRUE(Restored().empty());
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "2");
}

// The restore by hash goes the way of every restore: a directory its owner swapped for a link
// to one only root may write is not written through.
TEST_F(MaintenanceTest, ADirectorySwappedForALinkByItsOwnerIsNotWrittenThrough) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to swap a directory as another user";
    }
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0711), 0);
    const std::string rootOnly = dir_ / "rootonly";
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    const std::string directory = dir_ / "files/home/d";
    ASSERT_TRUE(TestSupport::MakeOtherUsersDirectory(dir_ / "files/home"));
    ASSERT_TRUE(TestSupport::MakeOtherUsersDirectory(directory));
    const std::string original = directory + "/evil.sh";
    WriteFile(original, "#!/bin/sh\n");
    ASSERT_EQ(chown(original.c_str(), TestSupport::kOtherUser, TestSupport::kOtherUser), 0);
    const std::string archiveID = Quarantine(original);
    ASSERT_TRUE(TestSupport::SwapForLinkAsOtherUser(directory, rootOnly));
    WriteConfig("[restore-by-md5]\nitems = " + TestSupport::Md5Hex("#!/bin/sh\n") + "\n");

    ASSERT_TRUE(RunPass());

    EXPECT_EQ(Restored(), std::vector<std::string>{"restored " + archiveID + " ErrorNotAllowed"});
    EXPECT_TRUE(TestSupport::FilesIn(rootOnly).empty());
    EXPECT_EQ(Database().Value("SELECT archive FROM archives"), archiveID);
    EXPECT_TRUE(Exists(config_.dataPath + "/" + archiveID + ".zip"));
}

TEST_F(MaintenanceTest, AFileSomeoneElseCouldHaveWrittenIsRefusedAndLeftInPlace) {
    const std::string archive = Archived("sample");
    const std::string config = "[restore-by-md5]\nitems = " + TestSupport::Md5Hex("content of sample") + "\n";
    const std::string elsewhere = dir_ / "elsewhere.config";
    WriteFile(elsewhere, config);
    ::chmod(elsewhere.c_str(), 0600);
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
        bool needsRoot;
    } cases[] = {
        {"symbolic link", [&] { ::symlink(elsewhere.c_str(), configPath_.c_str()); }, "is a symbolic link", false},
        {"directory", [&] { ::mkdir(configPath_.c_str(), 0700); }, "is not a regular file", false},
        {"group-writable file",
         [&] {
             WriteConfig(config);
             ::chmod(configPath_.c_str(), 0620);
         },
         "is writable by group or others", false},
        {"another user's file",
         [&] {
             WriteConfig(config);
             ::chmod(configPath_.c_str(), 0600);
             ASSERT_EQ(::chown(configPath_.c_str(), 65534, 65534), 0);
         },
         "belongs to user 65534", true},
        {"file over the size limit",
         [&] {
             std::string large = config;
             large.resize(MAINTENANCE_MAX_FILE_SIZE + 1, ' ');
             WriteConfig(large);
             ::chmod(configPath_.c_str(), 0600);
         },
         "is larger than 1048576 bytes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            continue;
        }
        log_.Clear();
        c.prepare();
        ASSERT_TRUE(RunPass());
        EXPECT_TRUE(log_.Has("2 [maintenance] file refused and left in place, nothing is restored: file '" +
                             configPath_ + "' " + c.reason));
        EXPECT_TRUE(log_.StartingWith("0 [maintenance] Selected").empty());
        struct stat status {};
        EXPECT_EQ(::lstat(configPath_.c_str(), &status), 0);
        ASSERT_EQ(::remove(configPath_.c_str()), 0);
    }
    EXPECT_TRUE(Restored().empty());
    EXPECT_EQ(Database().Value("SELECT archive FROM archives"), archive);
    EXPECT_EQ(TestSupport::ReadFile(elsewhere), config);
}

TEST_F(MaintenanceTest, WithoutTheFileNoPassStarts) {
    Backend().LaunchMaintenance();
    EXPECT_TRUE(log_.Has("0 [maintenance] not required"));
    EXPECT_TRUE(log_.StartingWith("0 [maintenance] iteration started").empty());
}

TEST_F(MaintenanceTest, ShutdownStopsThePassBeforeItsNextArchiveAndKeepsTheFile) {
    const std::string first = Archived("first");
    const std::string second = Archived("second");
    WriteConfig("[restore-by-md5]\nitems = " + TestSupport::Md5Hex("content of first") + " " +
                TestSupport::Md5Hex("content of second") + "\n");
    maintenanceListener_.onRestored = [this] { Backend().SignalShutdown(); };

    Backend().LaunchMaintenance();
    ASSERT_TRUE(log_.WaitFor("2 [maintenance] iteration interrupted due to service shutdown"));
    Stop();

    // Which archive comes first is not fixed, so only counts are checked: 1 restored, 1 left.
    EXPECT_EQ(maintenanceListener_.Calls().size(), 1u);
    EXPECT_TRUE(Exists(configPath_));
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "1");

    // The file still lists both hashes, but only one archive is left. The new pass restores it,
    // and the listener, which is kept across the two backends, then counts 2 calls.
    log_.Clear();
    SetUp();
    ASSERT_TRUE(RunPass());
    EXPECT_EQ(maintenanceListener_.Calls().size(), 2u);
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "0");
    EXPECT_FALSE(Exists(configPath_));
}

TEST_F(MaintenanceTest, ALaunchAfterShutdownIsRejected) {
    // Without the file the launch could end as "not required" and not show the rejection.
    WriteConfig("[restore-by-md5]\nitems = " + TestSupport::Md5Hex("x") + "\n");
    Backend().SignalShutdown();
    Backend().LaunchMaintenance();
    EXPECT_TRUE(log_.Has("0 [maintenance] request rejected at shutdown"));
    EXPECT_TRUE(Exists(configPath_));
}

}  // namespace
}  // namespace Quarantine::Testing
