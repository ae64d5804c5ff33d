/*
 * Drives the backend through policy and upload-constraint changes and reads the outcome from its
 * log, the properties table, the archives' history and the listener. Archives of a chosen age are
 * written straight into the tables through the test's own SQLite connection, so that long
 * retentions need not be waited out. The deletions that follow run on the backend's threads, so a
 * test waits for the listener's calls before it reads what they left. Start has to come before
 * Database(), whose connection opens the file without creating it.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "data_bus_test_support.h"

namespace Quarantine::Testing {
namespace {

class DataBusPolicyTest : public DataBusTest {
protected:
    // Sorted rows, each closed by a semicolon, let one string comparison cover names, values and
    // missing rows. The underscore in a prefix such as policy_ is itself a LIKE wildcard for one
    // character.
    std::string Properties(const std::string& prefix) {
        std::string text;
        for (const std::string& row :
             Database().Rows("SELECT prop_id,int_value,str_value FROM properties WHERE prop_id "
                             "LIKE '" +
                             prefix + "%' ORDER BY prop_id")) {
            text += row + ";";
        }
        return text;
    }
    // Posts without launching: the status alone tells whether a policy allows quarantine at the
    // moment. A fresh activity ID keeps repeated calls from colliding.
    StatusCode PostQuarantine() {
        return Backend()
            .PostTaskToPerformQuarantine(Common::NewUuidAsStringLower(), QuarantineRequest(NewFile("sample")))
            .status;
    }
    // An archive in the tables only (no file), quarantined `age` seconds ago.
    std::string AddArchive(int64_t age, int64_t retention) {
        const std::string id = Common::NewUuidAsStringLower();
        // The expiry is this time plus the retention: age 3600 with retention 60 ran out 3540
        // seconds ago, with retention 7200 it has 3600 seconds to go.
        const std::string timestamp = std::to_string(Common::TimeNowUtc().seconds - age);
        // The values for archives are positional and follow the table's column order. The history
        // row starts in state 1, the state the tests expect of an archive not yet deleted.
        Database().Execute("INSERT INTO archives VALUES(" + Quoted(id) +
                           ",'f','/l','t','m','s1','s2','i','p'," + timestamp + "," +
                           std::to_string(retention) +
                           ",600,0);INSERT INTO archives_history(archive_id,state,created_at,file,"
                           "location,threat,filesize,md5,sha1,sha256) VALUES(" +
                           Quoted(id) + ",1," + timestamp + ",'f','/l','t',1,'m','s1','s2');");
        return id;
    }
    // Gives the first history row's state, or "(none)" when the archive has no history. The tests
    // see 1 before a deletion and 4 after it, even when the deletion failed for want of a file.
    std::string ArchiveState(const std::string& id) {
        return Database().Value("SELECT state FROM archives_history WHERE archive_id=" + Quoted(id));
    }
    std::string Retention(const std::string& id) {
        return Database().Value("SELECT retention FROM archives WHERE archive=" + Quoted(id));
    }
};

TEST_F(DataBusPolicyTest, AnAppliedPolicyIsStoredAndReloadedAtTheNextStart) {
    Start();
    EXPECT_TRUE(log_.Has("0 There is no applied policy for now"));
    EXPECT_EQ(PostQuarantine(), StatusCode::ErrorNotAllowed);

    ApplyPolicy(3600, 600, "standard");

    EXPECT_TRUE(
        log_.Has("0 Policy has been applied: {name = 'standard', "
                 "retention = 3600', cleanset = 600}"));
    // Numbers sit in int_value and the name in str_value; the unused column of each row stays
    // NULL.
    EXPECT_EQ(Properties("policy_"),
              "policy_applied|1|NULL;policy_cleanset|600|NULL;policy_name|NULL|"
              "standard;policy_retention|"
              "3600|NULL;");
    EXPECT_EQ(PostQuarantine(), StatusCode::Success);

    // A new backend object on the same database file, so the policy it reports can have come from
    // the table alone.
    Restart();

    EXPECT_TRUE(
        log_.Has("0 Current policy: {name = 'standard', retention = "
                 "3600, cleanset = 600}"));
    EXPECT_EQ(PostQuarantine(), StatusCode::Success);
}

TEST_F(DataBusPolicyTest, ARevokedPolicyKeepsItsCleansetTimeAndStaysRevokedAfterARestart) {
    Start();
    ApplyPolicy(3600, 600);

    Backend().RevokePolicy();

    EXPECT_TRUE(log_.Has("0 Policy has been revoked"));
    // Revoking resets the applied flag to 0 and clears name and retention, while the cleanset time
    // of 600 stays.
    EXPECT_EQ(Properties("policy_"),
              "policy_applied|0|NULL;policy_cleanset|600|NULL;policy_name|NULL|"
              "NULL;policy_retention|NULL|NULL;");
    EXPECT_EQ(PostQuarantine(), StatusCode::ErrorNotAllowed);
    // The first start logged the same "no applied policy" line; without clearing, the check after
    // the restart would pass on the old one.
    log_.Clear();

    Restart();

    EXPECT_TRUE(log_.Has("0 There is no applied policy for now"));
    EXPECT_EQ(PostQuarantine(), StatusCode::ErrorNotAllowed);
}

TEST_F(DataBusPolicyTest, AFailingPropertyRollsBackTheWholePolicy) {
    Start();
    // With its row gone, the update of this property has nothing to change and fails in the middle
    // of the policy.
    Database().Execute("DELETE FROM properties WHERE prop_id='policy_retention';");

    ApplyPolicy(3600, 600, "standard");

    EXPECT_TRUE(log_.Has("2 Can't apply policy: cannot update property 'policy_retention'"));
    // The other three rows are back at their initial values, and the missing row has not been
    // created.
    EXPECT_EQ(Properties("policy_"),
              "policy_applied|0|NULL;policy_cleanset|NULL|NULL;policy_name|NULL|NULL;");
    EXPECT_EQ(PostQuarantine(), StatusCode::ErrorNotAllowed);
}

TEST_F(DataBusPolicyTest, ANewRetentionReschedulesTheArchivesThatHadAnother) {
    Start();
    // Quarantined an hour ago: under the new retention of a minute both have
    // expired.
    const std::string longer = AddArchive(3600, 7200);
    const std::string longest = AddArchive(3600, 86400);
    const std::string unchanged = AddArchive(3600, 60);

    // 7200 and 86400 differ from the new 60, so two archives are selected; the third already has
    // 60 and is passed over.
    ApplyPolicy(60);

    EXPECT_TRUE(log_.Has("0 Selected 2 archives affected by changed policy retention TTL"));
    // The files are gone, so each deletion fails after moving its archive to the
    // history.
    ASSERT_TRUE(listener_.WaitForCalls(2));
    // The IDs are random and the deletions may finish in either order, so both lists are sorted
    // before they are compared.
    std::vector<std::string> calls = listener_.Calls();
    std::sort(calls.begin(), calls.end());
    std::vector<std::string> expected = {"failed " + longer + " ErrorNoArchive",
                                         "failed " + longest + " ErrorNoArchive"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(ArchiveState(longer), "4");
    EXPECT_EQ(ArchiveState(longest), "4");
    // Its deletion is left where it was: nothing here scheduled it.
    EXPECT_EQ(ArchiveState(unchanged), "1");
    EXPECT_EQ(Retention(unchanged), "60");

    // Same retention, other cleanset and name: no archive is affected, so the count of "Selected"
    // lines stays at one.
    ApplyPolicy(60, 900, "renamed");

    EXPECT_EQ(log_.StartingWith("0 Selected ").size(), 1u);
}

TEST_F(DataBusPolicyTest, AQuarantinedArchiveIsDeletedWhenAShorterRetentionHasRunOut) {
    Start();
    ApplyPolicy(86400);
    const std::string archive = Quarantine(NewFile("sample"));
    const std::string zip = config_.dataPath + "/" + archive + ".zip";
    ASSERT_TRUE(Exists(zip));

    // A retention of 0 has run out the moment it is applied, so the deletion due in a day becomes
    // due now.
    ApplyPolicy(0);

    ASSERT_TRUE(listener_.WaitForCalls(1));
    EXPECT_EQ(listener_.Calls(), std::vector<std::string>{"deleted " + archive});
    EXPECT_EQ(ArchiveState(archive), "4");
    EXPECT_FALSE(Exists(zip));
    // The shutdown waits for the deletion's end to be recorded.
    Stop();
    // The test's connection is separate from the backend's, so the table can still be read after
    // Stop.
    EXPECT_EQ(Database().Value("SELECT run_type,state,status FROM activities WHERE name='DELETE'"), "2|3|0");
}

TEST_F(DataBusPolicyTest, TheRetentionOfArchivesIsRewrittenWhenItChanges) {
    Start();
    // Age 0 keeps the archive unexpired under both 7200 and 86400 seconds, so its state must not
    // move.
    const std::string archive = AddArchive(0, 7200);

    ApplyPolicy(86400);

    EXPECT_EQ(Retention(archive), "86400");
    EXPECT_EQ(ArchiveState(archive), "1");
}

TEST_F(DataBusPolicyTest, AScheduledDeletionMovesToTheNewRetentionEarlierOrLater) {
    Start();
    // Taken before the rows are written, so neither archive can expire under the new retention
    // before this time plus 6.
    const int64_t quarantinedAt = Common::TimeNowUtc().seconds;
    const std::string sooner = AddArchive(0, 4);
    const std::string later = AddArchive(0, 86400);
    Backend().ScheduleDeferredTasks();

    // The one due in 4 seconds now waits 6 as the one due in a day comes forward. (Due in 4,
    // not 1: a loaded machine has taken over a second between the two calls.)
    ApplyPolicy(6);

    EXPECT_TRUE(log_.Has("0 Selected 2 archives affected by changed policy retention TTL"));
    EXPECT_EQ(Retention(sooner), "6");
    EXPECT_EQ(Retention(later), "6");
    ASSERT_TRUE(listener_.WaitForCalls(2));
    std::vector<std::string> calls = listener_.Calls();
    std::sort(calls.begin(), calls.end());
    std::vector<std::string> expected = {"failed " + sooner + " ErrorNoArchive",
                                         "failed " + later + " ErrorNoArchive"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(calls, expected);
    // One deletion each, none before the new retention ran out.
    const std::vector<std::string> deletions =
        Database().Rows("SELECT archive_id FROM activities WHERE name='DELETE' AND created_at>=" +
                        std::to_string(quarantinedAt + 6) + " ORDER BY archive_id");
    // The query limited to deletions from second 6 onwards must match the unlimited one; an early
    // deletion would appear in the second list only.
    EXPECT_EQ(deletions,
              Database().Rows("SELECT archive_id FROM activities WHERE name='DELETE' ORDER BY archive_id"));
    EXPECT_EQ(deletions.size(), 2u);
}

TEST_F(DataBusPolicyTest, ARevokedPolicyLeavesTheScheduledDeletionsInPlace) {
    Start();
    ApplyPolicy(86400);
    // Added after the policy, so the row keeps its own retention of 2 seconds instead of 86400.
    const std::string archive = AddArchive(0, 2);
    Backend().ScheduleDeferredTasks();

    Backend().RevokePolicy();

    // The archive keeps the retention it had and goes when that runs out.
    ASSERT_TRUE(listener_.WaitForCalls(1));
    EXPECT_EQ(listener_.Calls(), std::vector<std::string>{"failed " + archive + " ErrorNoArchive"});
    EXPECT_EQ(ArchiveState(archive), "4");
}

TEST_F(DataBusPolicyTest, DeferredTasksScheduleEveryRetentionDeletionOnce) {
    Start();
    const std::string expired = AddArchive(3600, 60);
    const std::string pending = AddArchive(0, 86400);

    // The first archive ran out 3540 seconds ago and goes at once; the second has a day left and
    // stays in state 1.
    Backend().ScheduleDeferredTasks();

    ASSERT_TRUE(listener_.WaitForCalls(1));
    EXPECT_EQ(listener_.Calls(), std::vector<std::string>{"failed " + expired + " ErrorNoArchive"});
    EXPECT_EQ(ArchiveState(expired), "4");
    EXPECT_EQ(ArchiveState(pending), "1");

    Backend().ScheduleDeferredTasks();

    EXPECT_TRUE(log_.Has("1 Deferred tasks have already been scheduled"));
}

TEST_F(DataBusPolicyTest, UploadConstraintsAreStoredAndReloadedAtTheNextStart) {
    Start();
    UploadConstraintsConfiguration constraints;
    constraints.enabled = true;
    constraints.require_size_limit = true;
    // Zero is a real limit here: it must be stored as 0 and not as NULL.
    constraints.size_limit = 0;

    Backend().UpdateUploadConstraints(constraints);

    EXPECT_TRUE(
        log_.Has("0 Upload constraints updated: {enabled = true', "
                 "require_native_exe = false', "
                 "require_size_limit = true', size_limit = 0}"));
    EXPECT_EQ(Properties("upload_"),
              "upload_enabled|1|NULL;upload_require_native_exe|0|NULL;upload_"
              "require_size_limit|1|NULL;"
              "upload_size_limit|0|NULL;");

    Restart();

    EXPECT_TRUE(
        log_.Has("0 Applied upload constraints: {enabled = true, "
                 "require_native_exe = false, "
                 "require_size_limit = true, size_limit = 0}"));
}

}  // namespace
}  // namespace Quarantine::Testing
