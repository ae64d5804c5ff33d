/*
 * Runs the upgrade of legacy quarantine archives through the backend. A test lays down legacy zips
 * and mostly a dot file for each, starts the backend with a policy, waits for the upgrade
 * activities and then compares the database, the new archives and the dot files. The legacy files
 * have to be in place before the start, because the list of work in the upgrade table is built
 * from them. Entry shows a row of that table as "processable|status": "0|0" is converted, "1|NULL"
 * not yet tried, and other statuses are error numbers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/os_time.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/core/privileges_nix.h"
#include "quarantine/core/progress_report.h"
#include "quarantine/core/quarantine_core.h"
#include "testsupport/files.h"
#include "testsupport/md5_hex.h"
#include "upgrade_test_support.h"

namespace Quarantine::Testing {
namespace {

using TestSupport::ReadFile;

// Puts one legacy archive for each outcome into the same run, which also shows that a refused or
// failed entry does not stop the others.
TEST_F(UpgradeTest, ConvertsWhatItSafelyCanAndRecordsWhyNot) {
    const Legacy plain = MakeLegacy("report.pdf", TestSupport::PseudoRandomBytes(200000), 50);
    MakeDotFile(plain);
    // Already dotted, listed with the extension in capitals, an empty sample.
    const Legacy dotted = MakeLegacy(".hidden", "", 40, "ZIP");
    MakeDotFile(dotted, "short");
    const Legacy noDotFile = MakeLegacy("gone.txt", "gone", 30);
    LegacyRecordBuilder::Fields otherEvent;
    otherEvent.eventType = 2;
    // With event type 2 the record's payload cannot be cast to a policy event. That counts as an
    // internal error, so the entry stays processable.
    const Legacy damaged = MakeLegacy("damaged.txt", "damaged", 20, "zip", otherEvent);
    MakeDotFile(damaged);
    const Legacy escaping = MakeLegacy("../x", "escaping", 10);
    // The recorded name "../x" must not lead the run to a file elsewhere. This one has to keep its
    // text to the end.
    TestSupport::WriteFile(dir_ / "x", "someone else's file");
    const Legacy usersOwn = MakeLegacy("profile", "sample of profile", 5);
    // Text in a dot file does not by itself rule it out: the one holding "short" above is accepted
    // and removed, while this longer one is a conflict and must stay as it is.
    MakeDotFile(usersOwn, "export PATH=$HOME/bin:$PATH   # the user's real file\n");
    // Read before the start, so that the comparison after the run shows the legacy zip unchanged
    // byte for byte.
    const std::string legacyZip = ReadFile(plain.path);

    StartWithPolicy();
    ASSERT_TRUE(WaitForUpgradeActivities());

    struct Expected {
        const char* name;
        const Legacy& legacy;
        const char* entry;
        bool converted;
    } cases[] = {
        {"plain", plain, "0|0", true},
        {"dotted", dotted, "0|0", true},
        {"no dot file", noDotFile, "0|8", false},   // ErrorNotFound, leaves the list
        {"damaged record", damaged, "1|3", false},  // ErrorInternal, tried again later
        {"escaping name", escaping, "0|9", false},  // ErrorBadPath
        {"user's own file", usersOwn, "0|4", false},  // ErrorConflict
    };
    // A new archive on disk and a row in archives go together: a converted entry has both, a
    // refused one neither. The legacy zip stays in all cases, and the dot file goes only after a
    // conversion.
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Entry(c.legacy), c.entry) << EntryMessage(c.legacy);
        EXPECT_EQ(Exists(ArchivePath(c.legacy)), c.converted);
        EXPECT_TRUE(Exists(c.legacy.path));
        EXPECT_EQ(Database().Value("SELECT count(*) FROM archives WHERE archive=" + Quoted(c.legacy.id)),
                  c.converted ? "1" : "0");
        if (c.converted) {
            EXPECT_EQ(EntryData(ArchivePath(c.legacy), Core::ARCHIVE_ENTRY_DATA), c.legacy.sample);
            EXPECT_FALSE(Exists(c.legacy.dotFile));
        }
    }
    EXPECT_EQ(EntryMessage(damaged), "ErrorInternal: Cannot cast legacy archive meta payload to policy event");
    EXPECT_EQ(ReadFile(plain.path), legacyZip);
    EXPECT_EQ(ReadFile(dir_ / "x"), "someone else's file");
    EXPECT_EQ(ReadFile(usersOwn.dotFile), "export PATH=$HOME/bin:$PATH   # the user's real file\n");
    // The entry will be tried again and needs its dot file for that: without one it would end as
    // "0|8", like gone.txt.
    EXPECT_TRUE(Exists(damaged.dotFile));

    const Core::ArchiveInfo meta = Core::ReadArchiveInfo(ArchivePath(plain));
    EXPECT_EQ(meta.file, "report.pdf");
    EXPECT_EQ(meta.location, home_);
    EXPECT_EQ(meta.threat, "Trojan.Test");
    EXPECT_EQ(meta.policy, "Default policy");
    EXPECT_EQ(meta.filesize, 200000u);
    EXPECT_EQ(meta.md5, TestSupport::Md5Hex(plain.sample));
    // The 50 given to MakeLegacy is an age in seconds before legacyTime_. The converted archive
    // keeps that time and not the time of the upgrade, which matters because retention counts from
    // it.
    EXPECT_EQ(meta.timestamp, static_cast<uint64_t>(legacyTime_ - 50));
    EXPECT_EQ(meta.retention, 864000u);
    EXPECT_EQ(meta.cleanset, 600u);
    EXPECT_EQ(meta.initiator, "");
    EXPECT_EQ(meta.attributes, 0u);
    EXPECT_EQ(Database().Value("SELECT file,location,md5,timestamp,retention FROM archives WHERE archive=" +
                               Quoted(plain.id)),
              "report.pdf|" + home_ + "|" + meta.md5 + "|" + std::to_string(legacyTime_ - 50) + "|864000");
    // A listing gets the size from the registration, not from the archive file.
    std::vector<uint64_t> sizes;
    for (const Legacy* legacy : {&plain, &dotted}) {
        Backend().ReportArchiveInfo(legacy->id,
                                    [&sizes](const Core::ArchiveInfo& info) { sizes.push_back(info.filesize); });
    }
    // The 0 is the real size of the empty sample, and it must be listed as such.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{200000u, 0u}));
    const Core::ArchiveInfo empty = Core::ReadArchiveInfo(ArchivePath(dotted));
    EXPECT_EQ(empty.file, ".hidden");
    EXPECT_EQ(empty.filesize, 0u);
    // This is the MD5 of empty input: an empty sample is hashed like any other and not left
    // without a digest.
    EXPECT_EQ(empty.md5, "D41D8CD98F00B204E9800998ECF8427E");
}

TEST_F(UpgradeTest, ConvertedArchiveRestoresTheSample) {
    const Legacy legacy = MakeLegacy("tool.bin", TestSupport::PseudoRandomBytes(70000));
    MakeDotFile(legacy);
    StartWithPolicy();
    ASSERT_TRUE(WaitForUpgradeActivities());
    // The attributes come from the placeholder, the data from the legacy archive: the
    // restore writes exactly the legacy sample.
    const std::string restored = dir_ / "files/restored.bin";
    Core::NullProgressReport progress;
    Core::NullSecurityContext security;
    Core::OpenFileForRestore(ArchivePath(legacy), Core::DefaultArchivePassword(), Core::RestoreOptions{}, restored,
                             progress, driverManager_.Provider(), driverManager_.Decorator(), security)
        ->Restore();
    EXPECT_EQ(ReadFile(restored), legacy.sample);
}

// Registering has to be repeatable. The second run meets an archive, a row in archives and a
// history row with the same id, and must end with one of each.
TEST_F(UpgradeTest, RunCutShortAfterRegisteringConvertsAgainWithoutDuplicates) {
    const Legacy legacy = MakeLegacy("again.txt", "again");
    MakeDotFile(legacy);
    StartWithPolicy();
    ASSERT_TRUE(WaitForUpgradeActivities());
    Stop();
    // As if the run had ended between the registration and the entry's update.
    Database().Execute("UPDATE upgrade SET processable=1, status=NULL, status_message=NULL");
    // With this property set, a start takes the whole upgrade as done and would not look at the
    // entry again, even though it is processable.
    Database().Execute("UPDATE properties SET int_value=NULL WHERE prop_id='upgrade_process_completed'");
    // The first run removed the dot file. Without a new one the second run would end with "0|8"
    // instead of converting.
    MakeDotFile(legacy);

    Start();
    Backend().ScheduleDeferredTasks();
    ASSERT_TRUE(WaitForUpgradeActivities(2));
    EXPECT_EQ(Entry(legacy), "0|0");
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "1");
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives_history WHERE archive_id=" + Quoted(legacy.id)), "1");
    EXPECT_EQ(EntryData(ArchivePath(legacy), Core::ARCHIVE_ENTRY_DATA), "again");
    EXPECT_FALSE(Exists(legacy.dotFile));
}

TEST_F(UpgradeTest, ExpiryIsScheduledUnderThePolicy) {
    const Legacy legacy = MakeLegacy("old.txt", "old sample");
    MakeDotFile(legacy);
    // The legacy file is an hour old: with a retention of a minute it is due at once.
    StartWithPolicy(60);
    ASSERT_TRUE(listener_.WaitForCalls(1));
    // Only the converted archive expires: the listener hears of it and its history row records the
    // reason, while the legacy zip stays on disk.
    EXPECT_EQ(listener_.Calls(), std::vector<std::string>{"deleted " + legacy.id});
    EXPECT_EQ(Database().Value("SELECT state FROM archives_history WHERE archive_id=" + Quoted(legacy.id)),
              std::to_string(static_cast<int>(ArchiveState::DeletedByRetention)));
    EXPECT_TRUE(Exists(legacy.path));
}

TEST_F(UpgradeTest, WaitsForAPolicyAndRunsWhenOneIsApplied) {
    const Legacy legacy = MakeLegacy("later.txt", "later");
    MakeDotFile(legacy);
    Start();
    Backend().ScheduleDeferredTasks();
    EXPECT_TRUE(log_.Has("0 Postpone upgrade process for 1 archive(s) till policy is applied"));
    // A status of NULL means that no attempt was made. An attempt that failed but may be repeated
    // leaves a number, as in "1|3".
    EXPECT_EQ(Entry(legacy), "1|NULL");
    EXPECT_FALSE(Exists(ArchivePath(legacy)));

    // Applying the policy is enough to set off the run; ScheduleDeferredTasks is not called a
    // second time. The retention of this policy is what the new row gets.
    ApplyPolicy(864000);
    EXPECT_TRUE(log_.Has("0 Scheduling upgrade process for 1 archive(s) with the settings of just applied policy"));
    ASSERT_TRUE(WaitForUpgradeActivities());
    EXPECT_EQ(Entry(legacy), "0|0");
    EXPECT_EQ(Database().Value("SELECT retention FROM archives WHERE archive=" + Quoted(legacy.id)), "864000");
}

// Goes through three starts: the first converts, the second finds nothing left and sets the
// completion mark, the third stops at that mark.
TEST_F(UpgradeTest, LaterStartsDoNothingAgain) {
    const Legacy legacy = MakeLegacy("once.txt", "once");
    MakeDotFile(legacy);
    StartWithPolicy();
    ASSERT_TRUE(WaitForUpgradeActivities());
    EXPECT_TRUE(log_.Has("0 Upgrade table setup completed"));

    // The second start finds the list worked through and marks the process completed.
    Restart();
    Backend().ScheduleDeferredTasks();
    EXPECT_TRUE(log_.Has("0 Upgrade table is up to date"));
    EXPECT_TRUE(log_.Has("0 Entries count for upgrade: 0"));
    EXPECT_TRUE(log_.Has("0 Upgrade process has been marked as completed"));

    // Clears the lines of the first two starts, so that what is found next was logged by the
    // third.
    log_.Clear();
    Restart();
    Backend().ScheduleDeferredTasks();
    EXPECT_TRUE(log_.Has("0 Upgrade process is already done"));
    // Activity rows outlast a restart, so a count of 1 after three starts shows that the later two
    // scheduled no upgrade.
    EXPECT_EQ(Database().Value("SELECT count(*) FROM activities WHERE name='UPGRADE'"), "1");
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives_history WHERE archive_id=" + Quoted(legacy.id)), "1");
}

TEST_F(UpgradeTest, MissingLegacyDirectoryIsNothingToUpgrade) {
    config_.legacyDataPath = dir_ / "no-such-directory";
    StartWithPolicy();
    EXPECT_TRUE(log_.Has("0 Directory '" + config_.legacyDataPath + "' not found, there is nothing to upgrade"));
    EXPECT_TRUE(log_.Has("0 Entries count for upgrade: 0"));
    // Both marks are set in a single start here. When there was something to convert, the second
    // mark has to wait for a later start that finds the list empty.
    EXPECT_EQ(Database().Value("SELECT int_value FROM properties WHERE prop_id='upgrade_check_completed'"), "1");
    EXPECT_EQ(Database().Value("SELECT int_value FROM properties WHERE prop_id='upgrade_process_completed'"), "1");
}

TEST_F(UpgradeTest, OnlyUuidNamedZipFilesAreListed) {
    const Legacy counted = MakeLegacy("a.txt", "a");
    const std::string id = Common::NewUuidAsStringLower();
    // Each of the three names is wrong in one respect only: two have a valid id with another
    // extension, and one has the right extension after something that is no UUID. Case does not
    // matter, as the "ZIP" in the first test is accepted.
    TestSupport::WriteFile(legacy_ + "/" + id + ".zip.bak", "x");
    TestSupport::WriteFile(legacy_ + "/not-a-uuid.zip", "x");
    TestSupport::WriteFile(legacy_ + "/" + id + ".zi", "x");
    Start();
    Backend().ScheduleDeferredTasks();
    EXPECT_EQ(Database().Rows("SELECT archive FROM upgrade"), std::vector<std::string>{counted.id});
}

// None of these archives gets a dot file, yet the status is 9 and not 8. The recorded path is
// therefore judged before a dot file is looked for, and a bad one never reaches the file system.
TEST_F(UpgradeTest, UnsafeRecordedNamesAreNotProcessable) {
    struct Case {
        const char* name;
        std::string location;
        std::string file;
    };
    const Case cases[] = {
        {"parent directory name", "", ".."},
        {"name with a slash", "", "a/b"},
        {"empty name", "", ""},
        {"relative location", "home", "x"},
        {"location with ..", "/tmp/../etc", "x"},
        {"location with an empty component", "/tmp//x", "y"},
    };
    std::vector<Legacy> legacies;
    for (const Case& c : cases) {
        LegacyRecordBuilder::Fields fields;
        // An empty location means that the builder's default stays, so the first three cases
        // differ only in the name. An empty file name, in contrast, is passed on, being one of the
        // bad values.
        if (!c.location.empty()) {
            fields.originalLocation = c.location;
        }
        legacies.push_back(MakeLegacy("sample", "sample", 0, "zip", fields, c.file));
    }
    StartWithPolicy();
    ASSERT_TRUE(WaitForUpgradeActivities());
    // The legacies were added in the order of the cases, so one index serves both.
    for (size_t i = 0; i < legacies.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(Entry(legacies[i]), "0|9") << EntryMessage(legacies[i]);
        EXPECT_FALSE(Exists(ArchivePath(legacies[i])));
    }
}

TEST_F(UpgradeTest, DotFilesThatAreNotPlaceholdersAreLeftAlone) {
    const Legacy newer = MakeLegacy("newer.txt", "newer");
    // The file is empty, so its time alone makes it a conflict: a placeholder must not be newer
    // than its legacy archive.
    TestSupport::WriteFile(newer.dotFile, "");  // modified now: after the legacy archive
    const Legacy link = MakeLegacy("link.txt", "link");
    TestSupport::WriteFile(dir_ / "target", "target");
    // The link leads to an ordinary file, so following it would put the target at risk. The checks
    // below want the link refused and the target's text unchanged.
    ASSERT_EQ(::symlink((dir_ / "target").c_str(), link.dotFile.c_str()), 0);
    const Legacy directory = MakeLegacy("dir.txt", "dir");
    ASSERT_EQ(::mkdir(directory.dotFile.c_str(), 0755), 0);
    StartWithPolicy();
    ASSERT_TRUE(WaitForUpgradeActivities());
    EXPECT_EQ(Entry(newer), "0|4") << EntryMessage(newer);
    EXPECT_EQ(EntryMessage(newer), "ErrorConflict: Dot file '" + newer.dotFile +
                                       "' is not an upgrade placeholder (changed after the legacy archive was "
                                       "written): it is left alone");
    EXPECT_TRUE(Exists(newer.dotFile));
    EXPECT_EQ(Entry(link), "0|7");  // ErrorNotAFile: links are not followed
    EXPECT_EQ(ReadFile(dir_ / "target"), "target");
    EXPECT_EQ(Entry(directory), "0|7");  // ErrorNotAFile
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "0");
}

TEST_F(UpgradeTest, DamagedLegacyArchiveStaysInTheWorkList) {
    const Legacy legacy = MakeLegacy("short.txt", TestSupport::PseudoRandomBytes(100000));
    MakeDotFile(legacy);
    std::string zip = ReadFile(legacy.path);
    // Half of the file is cut off, and with it the zip's central directory, which stands at the
    // end.
    TestSupport::WriteFile(legacy.path, zip.substr(0, zip.size() / 2));
    // Writing the file set its modification time to now. Putting back legacyTime_ leaves the
    // damage as the only difference from a good archive.
    Common::SetFileModificationTime(legacy.path, Common::TimeValue{legacyTime_, 0});
    StartWithPolicy();
    ASSERT_TRUE(WaitForUpgradeActivities());
    // Only the first field is compared: whatever error the damage causes, the entry must stay
    // processable and keep its dot file for another try.
    EXPECT_EQ(Entry(legacy).substr(0, 2), "1|");
    EXPECT_FALSE(Exists(ArchivePath(legacy)));
    EXPECT_TRUE(Exists(legacy.dotFile));
    EXPECT_EQ(Database().Value("SELECT count(*) FROM archives"), "0");
}

TEST_F(UpgradeTest, ReplacedDotFileIsNotDeletedLater) {
    const Legacy legacy = MakeLegacy("swap.txt", "swap");
    MakeDotFile(legacy);
    StartWithPolicy();
    // The removal starts 100 ms after the conversion: put another file in its place first.
    ASSERT_TRUE(WaitForValue("SELECT processable FROM upgrade WHERE archive=" + Quoted(legacy.id), "0"));
    const std::string replacement = legacy.dotFile + ".new";
    TestSupport::WriteFile(replacement, "new");
    // The rename swaps the file in one step, so the removal finds either the placeholder or the
    // new file under this name, but never a gap.
    ASSERT_EQ(::rename(replacement.c_str(), legacy.dotFile.c_str()), 0);
    // The removal has to check the file again and not rely on what the conversion saw. It ends
    // with status 4, the number of ErrorConflict in the first test, and leaves the new file in
    // place.
    ASSERT_TRUE(WaitForValue("SELECT state,status FROM activities WHERE name='RMFILE-ON-UPGRADE'", "3|4"));
    EXPECT_EQ(ReadFile(legacy.dotFile), "new");
}

}  // namespace
}  // namespace Quarantine::Testing
