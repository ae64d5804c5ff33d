#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

using E2e::Rows;

constexpr std::chrono::minutes LONG_ENOUGH{2};

std::string QuarantineOne(E2e::Installation& site, const std::string& name) {
    const std::vector<QuarantineCtl::TaskOutcome> outcomes =
        site.QuarantineFiles({site.Sample(name, E2e::PseudoRandomBytes(2000, 3))});
    EXPECT_EQ(outcomes.at(0).status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(outcomes.at(0));
    return outcomes.at(0).archiveID.value_or("");
}

bool DeletedByRetention(E2e::Installation& site, const std::string& archiveID) {
    return site.Host().Framework().Log().WaitFor(
        CRTTI_LOG_INFO, "Archive '" + archiveID + "' has been deleted by retention schedule", LONG_ENOUGH);
}

// After the deletion was reported; stops the add-on, so that the deletion has recorded its end.
void ExpectDeletedByRetention(E2e::Installation& site, const std::string& archiveID) {
    site.Stop();
    EXPECT_FALSE(E2e::Exists(site.ArchivePath(archiveID)));
    EXPECT_TRUE(site.Query("SELECT * FROM archives WHERE archive='" + archiveID + "';").empty());
    const Rows history = site.Query(
        "SELECT state, deleted_at IS NOT NULL FROM archives_history WHERE archive_id='" + archiveID + "';");
    EXPECT_EQ(history, (Rows{{"4", "1"}}));
    // The deletion ran as an internal activity of its own.
    EXPECT_EQ(
        site.Query("SELECT run_type, state, status FROM activities WHERE name='DELETE' AND archive_id='" +
                   archiveID + "';"),
        (Rows{{"2", "3", "0"}}));
}

TEST(RetentionEndToEndTest, AnArchiveIsDeletedWhenItsRetentionRunsOut) {
    E2e::Installation site;
    site.Start();
    ASSERT_FALSE(site.ApplyPolicy(1));
    const std::string archiveID = QuarantineOne(site, "short.bin");
    ASSERT_FALSE(archiveID.empty());
    ASSERT_TRUE(DeletedByRetention(site, archiveID));
    ExpectDeletedByRetention(site, archiveID);
}

TEST(RetentionEndToEndTest, ArchivesThatExpiredWhileStoppedAreDeletedOnceTheHostIsReady) {
    E2e::Installation site;
    site.Start();
    ASSERT_FALSE(site.ApplyPolicy(3600));
    const std::string expired = QuarantineOne(site, "expired.bin");
    const std::string kept = QuarantineOne(site, "kept.bin");
    site.Stop();
    // The retention of one archive ran out while the service was not running.
    E2e::Execute(site.DatabasePath(),
                 "UPDATE archives SET timestamp=timestamp-7200 WHERE archive='" + expired + "';");

    // Reporting the model ready at the start schedules the deletions.
    QuarantineCtl::AddonHost& host = site.Start();
    // A repeated model status schedules nothing again.
    EXPECT_EQ(host.Session().ModelStatus(1), 0);
    ASSERT_TRUE(DeletedByRetention(site, expired));
    ExpectDeletedByRetention(site, expired);
    EXPECT_TRUE(E2e::Exists(site.ArchivePath(kept)));
    EXPECT_EQ(site.Query("SELECT archive FROM archives;"), (Rows{{kept}}));
    EXPECT_EQ(site.Query("SELECT count(*) FROM activities WHERE name='DELETE';"), (Rows{{"1"}}));
}

}  // namespace
