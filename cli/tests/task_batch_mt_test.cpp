// The batch's handlers are called on the add-on's task threads while the caller waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

TEST(TaskBatchTest, ManyTasksAtOnceEndInOrderWithTheirProgress) {
    E2e::Installation site;
    site.Start();
    ASSERT_FALSE(site.ApplyPolicy(3600));
    std::vector<std::string> files;
    for (int i = 0; i < 16; ++i) {
        files.push_back(site.Sample("file-" + std::to_string(i) + ".bin",
                                    E2e::PseudoRandomBytes(20000 + 1000 * i, static_cast<unsigned>(i))));
        if (i % 5 == 2) {
            files.push_back(site.SamplesPath() + "/missing-" + std::to_string(i) + ".bin");
        }
    }
    std::vector<unsigned> percents;
    const std::vector<QuarantineCtl::TaskOutcome> outcomes = site.QuarantineFiles(files, "Threat", &percents);
    ASSERT_EQ(outcomes.size(), files.size());
    std::vector<std::string> archives;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(outcomes[i].item, files[i]);
        if (files[i].find("/missing-") != std::string::npos) {
            EXPECT_EQ(outcomes[i].status, QUARANTINE_STATUS_ERROR_NOT_FOUND);
            EXPECT_FALSE(outcomes[i].archiveID.has_value());
        } else {
            ASSERT_EQ(outcomes[i].status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(outcomes[i]);
            ASSERT_TRUE(outcomes[i].archiveID.has_value());
            archives.push_back(*outcomes[i].archiveID);
            EXPECT_TRUE(E2e::Exists(site.ArchivePath(*outcomes[i].archiveID)));
        }
    }
    std::sort(archives.begin(), archives.end());
    EXPECT_EQ(std::unique(archives.begin(), archives.end()), archives.end());
    EXPECT_EQ(site.Statistics(), 16u);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

}  // namespace
