// A quarantine works on the directory and the file that were validated when it was posted,
// whatever is renamed or linked in their place before the task starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "json-utils/json_utils.h"
#include "perform_quarantine/perform_quarantine.h"
#include "perform_quarantine_test_support.h"

namespace Quarantine::PerformTesting {
namespace {

// Post yields the request text and Start receives it, so the tests act in the gap between the two,
// when the path can come to name something else.
class PostedFileTest : public QuarantineFixture {
protected:
    // Posts `file`, runs `change` before the task starts, then runs the task; its result.
    StatusCode QuarantineChangedAfterPosting(const std::string& file, const std::function<void()>& change) {
        StandardFileDeleter deleter;
        auto factory = Factory({}, deleter);
        const TaskRequestValidation validation = Post(*factory, Request(file));
        // A failed ASSERT inside the callback returns from the callback alone; the task is started
        // all the same.
        change();
        auto completion = Start(*factory, validation.request);
        const StatusCode status = completion->Wait();
        // Overwritten by each run, so a test must read it before it calls the helper again.
        error_ = completion->ErrorText();
        return status;
    }

    void ExpectNothingArchived() {
        EXPECT_TRUE(DirectoryNames(archives_).empty());
        EXPECT_TRUE(Registered().empty());
    }

    std::string error_;
};

TEST_F(PostedFileTest, DirectorySwappedForALinkByItsOwnerIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the swap is done by another user, which needs root";
    }
    // The user's home, in which the user may rename; root's directory, which the user may not read.
    ASSERT_EQ(chmod(dir_.Path().c_str(), 0711), 0);
    const std::string home = dir_ / "home";
    const std::string e = home + "/e";
    const std::string rootOnly = dir_ / "rootonly";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(e.c_str(), 0755), 0);
    // Mode 0700 keeps the other user out, so only a task running as root could reach the file
    // behind the link.
    ASSERT_EQ(mkdir(rootOnly.c_str(), 0700), 0);
    WriteFile(e + "/victim.conf", "the user's file");
    WriteFile(rootOnly + "/victim.conf", "root's file");
    // The home has to change hands as well: renaming "e" needs write permission on its parent
    // directory.
    for (const std::string& path : {home, e, e + "/victim.conf"}) {
        ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
    }
    const std::string moved = home + "/e.real";

    const StatusCode status = QuarantineChangedAfterPosting(e + "/victim.conf", [&] {
        ASSERT_TRUE(AsOtherUser([&] {
            // The rename must come first, since symlink fails while the name is still taken.
            return rename(e.c_str(), moved.c_str()) == 0 && symlink(rootOnly.c_str(), e.c_str()) == 0;
        }));
    });

    EXPECT_EQ(status, StatusCode::ErrorConflict);
    EXPECT_EQ(error_, "Original sample '" + e + "/victim.conf' is refused: its path leads through a symbolic "
                                                "link; nothing was archived or deleted");
    // Both files are checked: the one the path leads to now, and the posted one under its
    // directory's new name.
    EXPECT_EQ(ReadFile(rootOnly + "/victim.conf"), "root's file");
    EXPECT_EQ(ReadFile(moved + "/victim.conf"), "the user's file");
    ExpectNothingArchived();
}

TEST_F(PostedFileTest, AnotherDirectoryOrFileInThePostedPlaceIsRefused) {
    const std::string directory = files_ + "/e";
    const std::string file = directory + "/sample.bin";
    const std::string other = files_ + "/other";
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string reason;
        std::vector<std::string> kept;  // files that must still hold "content"
    };
    const std::vector<Case> cases = {
        {"directory renamed, another made in its place",
         [&] {
             ASSERT_EQ(rename(directory.c_str(), other.c_str()), 0);
             ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
             // Same path and same bytes as the posted file, so neither could reveal the exchange;
             // only the identity of the directory differs. The posted file moved along to "other",
             // hence two entries in `kept`.
             WriteFile(file, "content");
         },
         "its directory is not the one it was posted in", {file, other + "/sample.bin"}},
        {"file replaced by another",
         [&] {
             WriteFile(other, "content");
             // The rename replaces the file in one step and leaves the directory as it was, so the
             // refusal must come from the file's own identity.
             ASSERT_EQ(rename(other.c_str(), file.c_str()), 0);
         },
         "it is not the file it was posted as", {file}},
        {"directory swapped for a link to a copy",
         [&] {
             // The link ends at the very directory that was posted, under its new name. Comparing
             // the directory reached would find nothing wrong, so the link in the path is itself
             // the ground for refusal.
             ASSERT_EQ(rename(directory.c_str(), other.c_str()), 0);
             ASSERT_EQ(symlink(other.c_str(), directory.c_str()), 0);
         },
         "its path leads through a symbolic link", {other + "/sample.bin"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // remove_all deletes a link without following it and accepts a missing path, so it clears
        // up after each of the cases.
        std::filesystem::remove_all(directory);
        std::filesystem::remove_all(other);
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
        WriteFile(file, "content");
        EXPECT_EQ(QuarantineChangedAfterPosting(file, test.change), StatusCode::ErrorConflict);
        EXPECT_EQ(error_, "Original sample '" + file + "' is refused: " + test.reason +
                              "; nothing was archived or deleted");
        for (const std::string& kept : test.kept) {
            EXPECT_EQ(ReadFile(kept), "content") << kept;
        }
        ExpectNothingArchived();
    }
}

TEST_F(PostedFileTest, RequestStoredWithoutTheIdentityIsStillQuarantined) {
    const std::string file = NewFile("sample.bin", "content");
    StandardFileDeleter deleter;
    auto factory = Factory({}, deleter);
    const TaskRequestValidation validation = Post(*factory, Request(file));
    // As an older release stored it.
    Json::Value older = JsonUtils::JsonParser("stored request", validation.request).GetRoot();
    // "posted" holds the device and inode of the directory and the file. Without it there is
    // nothing to compare with, and the task must go ahead instead of refusing.
    older.removeMember("posted");
    auto completion = Start(*factory, JsonUtils::ToCompactString(older));
    ASSERT_EQ(completion->Wait(), StatusCode::Success) << completion->ErrorText();
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(DirectoryNames(archives_), std::vector<std::string>{archiveID_ + ".zip"});
}

}  // namespace
}  // namespace Quarantine::PerformTesting
