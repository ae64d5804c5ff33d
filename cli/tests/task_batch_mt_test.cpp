// The batch's handlers are called on the add-on's task threads while the caller waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

// Three of the nineteen paths name no file, so the batch mixes failures with successes. The
// outcomes must still line up with the input by index, whatever order the tasks finish in.
TEST(TaskBatchTest, ManyTasksAtOnceEndInOrderWithTheirProgress) {
    E2e::Installation site;
    site.Start();
    ASSERT_FALSE(site.ApplyPolicy(3600));
    std::vector<std::string> files;
    for (int i = 0; i < 16; ++i) {
        // Lengths run from 20000 to 35000 bytes, so no two samples have the same content.
        files.push_back(site.Sample("file-" + std::to_string(i) + ".bin",
                                    E2e::PseudoRandomBytes(20000 + 1000 * i, static_cast<unsigned>(i))));
        // True for i = 2, 7 and 12: the missing paths land at indices 3, 9 and 15, between real
        // samples.
        if (i % 5 == 2) {
            files.push_back(site.SamplesPath() + "/missing-" + std::to_string(i) + ".bin");
        }
    }
    std::vector<unsigned> percents;
    const std::vector<QuarantineCtl::TaskOutcome> outcomes = site.QuarantineFiles(files, "Threat", &percents);
    // Fatal on a mismatch, because the loop below indexes `outcomes` by positions in `files`.
    ASSERT_EQ(outcomes.size(), files.size());
    std::vector<std::string> archives;
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(outcomes[i].item, files[i]);
        if (files[i].find("/missing-") != std::string::npos) {
            EXPECT_EQ(outcomes[i].status, QUARANTINE_STATUS_ERROR_NOT_FOUND);
            EXPECT_FALSE(outcomes[i].archiveID.has_value());
        } else {
            // These two checks are fatal because the lines after them dereference archiveID.
            ASSERT_EQ(outcomes[i].status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(outcomes[i]);
            ASSERT_TRUE(outcomes[i].archiveID.has_value());
            archives.push_back(*outcomes[i].archiveID);
            EXPECT_TRUE(E2e::Exists(site.ArchivePath(*outcomes[i].archiveID)));
        }
    }
    // std::unique only finds equal neighbours, so the IDs are sorted first; an unchanged end then
    // means no two samples share an archive.
    std::sort(archives.begin(), archives.end());
    EXPECT_EQ(std::unique(archives.begin(), archives.end()), archives.end());
    EXPECT_EQ(site.Statistics(), 16u);
    // Must stop the test here when no progress was reported: back() on an empty vector is
    // undefined.
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100u);
    // Equal neighbours pass, so a percentage may be reported twice but may not go down.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
}

// Without a policy every post is refused until one is applied: the batch posts one item at a
// time until one is posted, so the retry that applies the policy runs once, and the other
// items then go several at a time.
TEST(TaskBatchTest, ARefusalCuredByItsRetryIsCuredOnceBeforeTheRestGoAtOnce) {
    E2e::Installation site;
    site.Start();
    // The missing file comes first, so the one refused post is for an item that fails even after
    // its retry. Its error has to show up as its own outcome and leave the twelve samples behind
    // it unaffected.
    std::vector<std::string> files{site.SamplesPath() + "/missing.bin"};
    for (int i = 0; i < 12; ++i) {
        files.push_back(site.Sample("file-" + std::to_string(i) + ".bin",
                                    E2e::PseudoRandomBytes(5000, static_cast<unsigned>(i))));
    }
    int retries = 0;
    QuarantineCtl::TaskBatch batch(site.Q(), QuarantineCtl::TaskKind::Quarantine);
    // The handlers keep a reference to the element of `files`, not a copy, so the vector must not
    // change or go away before Wait returns.
    for (const std::string& file : files) {
        batch.Add(
            file,
            [&site, &file](const std::string& requestID, _QuarantineIssue** issue) {
                const _PerformQuarantineRequest request{file.c_str(), "Threat", "e2e", nullptr, 0,
                                                        nullptr,      0};
                return site.Q().post_task_to_perform_quarantine(&site.Q(), &request, requestID.c_str(),
                                                                issue) == 1;
            },
            [&](const QuarantineCtl::Issue& refused) {
                ++retries;
                // The policy is applied only for this particular refusal. ApplyPolicy gives a
                // false value on success, hence the negation: true asks for another post.
                return refused.message.find("policy not applied") != std::string::npos &&
                       !site.ApplyPolicy(3600);
            });
    }
    batch.Launch();
    const std::vector<QuarantineCtl::TaskOutcome> outcomes = batch.Wait({});

    EXPECT_EQ(retries, 1);
    ASSERT_EQ(outcomes.size(), files.size());
    EXPECT_EQ(outcomes[0].status, QUARANTINE_STATUS_ERROR_NOT_FOUND);
    for (size_t i = 1; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(outcomes[i].item, files[i]);
        EXPECT_EQ(outcomes[i].status, QUARANTINE_STATUS_SUCCESS) << E2e::IssueMessage(outcomes[i]);
    }
    EXPECT_EQ(site.Statistics(), 12u);
}

}  // namespace
