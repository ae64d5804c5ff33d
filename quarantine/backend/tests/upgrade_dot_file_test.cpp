// The placeholder an older layout left at an original's place is reached only through the
// directories of its path as they are, never through a link put in place of one of them.
#include "upgrade_quarantine/dot_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "perform_quarantine_test_support.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine::PerformTesting {
namespace {

constexpr char kPlaceholder[] = "placeholder";  // fewer bytes than kPlaceholderMaxSize

// Both directories hold a `.sample` with the same content, so content alone cannot tell which one
// was reached. `identity_` keeps the device and inode of the one in `user_`, taken while that path
// is still a plain directory. A rename keeps the inode, so the identity still fits the file after
// SwapForALink.
class DotFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(user_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(other_.c_str(), 0755), 0);
        WriteFile(user_ + "/.sample", kPlaceholder);
        WriteFile(other_ + "/.sample", kPlaceholder);
        struct stat status {};
        ASSERT_EQ(stat((user_ + "/.sample").c_str(), &status), 0);
        identity_ = DotFileIdentity{status.st_dev, status.st_ino};
    }

    // The user's directory moved away and a link to the other one put in its place.
    void SwapForALink() {
        // The rename has to come first: symlink fails with EEXIST while the name is still taken.
        ASSERT_EQ(rename(user_.c_str(), moved_.c_str()), 0);
        ASSERT_EQ(symlink(other_.c_str(), user_.c_str()), 0);
    }

    TestSupport::TempDir dir_;
    // The paths below build on `dir_` and `user_`, and members are initialized in declaration
    // order, so this order must stay.
    const std::string user_ = dir_ / "user";
    const std::string moved_ = dir_ / "user.moved";
    const std::string other_ = dir_ / "other";
    const std::string path_ = user_ + "/.sample";
    DotFileIdentity identity_;
};

TEST_F(DotFileTest, APathThroughALinkIsNoPlaceholder) {
    ASSERT_EQ(symlink(other_.c_str(), (dir_ / "link").c_str()), 0);
    const std::string linked = dir_ / "link/.sample";
    struct stat status {};
    // stat follows the link, so this is the true identity of the file in `other_`. The calls below
    // therefore cannot be refused for a wrong identity, only for the path.
    ASSERT_EQ(stat(linked.c_str(), &status), 0);
    const DotFileIdentity linkedIdentity{status.st_dev, status.st_ino};
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"check", [&] { CheckPlaceholder(linked, INT64_MAX); }},
        {"zero", [&] { ZeroPlaceholder(linked, linkedIdentity); }},
        {"verify", [&] { VerifyPlaceholder(linked, linkedIdentity); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            ADD_FAILURE() << "a placeholder was found through a link";
        } catch (const Common::Error& error) {
            EXPECT_EQ(GetStatusCode(error), StatusCode::ErrorConflict);
            EXPECT_EQ(error.ToCompactString(), "Dot file '" + linked +
                                                   "' is not an upgrade placeholder (its path leads through a "
                                                   "symbolic link): it is left alone");
        }
    }
    // Zeroing through the link would have changed this content.
    EXPECT_EQ(ReadFile(other_ + "/.sample"), kPlaceholder);
}

TEST_F(DotFileTest, TheDeletionReachesTheVerifiedDirectoryOnly) {
    const VerifiedPlaceholder placeholder = VerifyPlaceholder(path_, identity_);
    SwapForALink();
    // `path_` now resolves to the file in `other_`. The deletion path was obtained from a
    // verification made before the swap and must still lead to the directory now named
    // `user.moved`.
    ASSERT_EQ(unlink(placeholder.DeletionPath().c_str()), 0);
    EXPECT_FALSE(Exists(moved_ + "/.sample"));
    EXPECT_EQ(ReadFile(other_ + "/.sample"), kPlaceholder);
}

}  // namespace
}  // namespace Quarantine::PerformTesting
