/*
 * Checks opening a path while refusing a symbolic link in any of its components. The fixture
 * builds a small tree of directories and links, and the parameterized tests run against it once
 * with each of two openers, which must agree on the resulting errno. The last test covers the
 * helper that opens the parent directory of a path and hands back the final name separately.
 */
#include "common/no_link_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "common/unique_fd.h"
#include "testsupport/temp_dir.h"

namespace {

using OpenFunction = int (*)(int, const std::string&, int, mode_t);

class NoLinkPathTest : public ::testing::TestWithParam<OpenFunction> {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((dir_ / "real").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir_ / "real/sub").c_str(), 0755), 0);
        std::ofstream(dir_ / "real/sub/file") << "content";
        // One link stands for a directory in the middle of a path, the next for the final
        // component, so both positions get tested.
        ASSERT_EQ(symlink((dir_ / "real").c_str(), (dir_ / "link").c_str()), 0);
        ASSERT_EQ(symlink("file", (dir_ / "real/sub/file-link").c_str()), 0);
    }

    // The descriptor's result: 0 for an open descriptor, else the errno.
    int Result(const std::string& path, int flags, mode_t mode = 0) {
        // Cleared first, so that a value left by an earlier call can't pass for this one's.
        errno = 0;
        const Common::UniqueFd fd(GetParam()(AT_FDCWD, path, flags | O_CLOEXEC, mode));
        // The value is computed before the destructor of fd runs, so closing can't change the
        // errno returned.
        return fd.Valid() ? 0 : errno;
    }

    TestSupport::TempDir dir_;
};

TEST_P(NoLinkPathTest, OpensPathsWithoutLinksAndRefusesAnyLinkOnTheWay) {
    struct Case {
        std::string path;
        int flags;
        int expected;
    };
    // Dot components are accepted as long as no link is crossed. The O_PATH cases matter because a
    // plain open with O_PATH and O_NOFOLLOW succeeds on a link and gives a descriptor of the link
    // itself; here it has to be ELOOP. The last two cases show that ordinary failures keep their
    // own errno.
    const Case cases[] = {
        {dir_ / "real/sub/file", O_RDONLY, 0},
        {dir_ / "real/sub", O_RDONLY | O_DIRECTORY, 0},
        {dir_ / "real/sub", O_PATH | O_DIRECTORY, 0},
        {dir_ / "real/./sub/../sub/file", O_RDONLY, 0},
        {dir_ / "link/sub/file", O_RDONLY, ELOOP},
        {dir_ / "link/sub", O_PATH | O_DIRECTORY, ELOOP},
        {dir_ / "link", O_PATH | O_DIRECTORY, ELOOP},
        {dir_ / "link", O_PATH, ELOOP},
        {dir_ / "real/sub/file-link", O_RDONLY, ELOOP},
        {dir_ / "real/sub/file-link", O_PATH, ELOOP},
        {dir_ / "real/missing/file", O_RDONLY, ENOENT},
        {dir_ / "real/sub/file/x", O_RDONLY, ENOTDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(Result(c.path, c.flags), c.expected);
    }
}

TEST_P(NoLinkPathTest, CreatesOnlyThroughRealDirectories) {
    EXPECT_EQ(Result(dir_ / "real/sub/new", O_WRONLY | O_CREAT | O_EXCL, 0600), 0);
    struct stat info;
    ASSERT_EQ(stat((dir_ / "real/sub/new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(Result(dir_ / "link/sub/other", O_WRONLY | O_CREAT | O_EXCL, 0600), ELOOP);
    // The refusal must come before anything is created behind the link.
    EXPECT_NE(access((dir_ / "real/sub/other").c_str(), F_OK), 0);
    // A dangling link as the name to create is not followed to make its target.
    ASSERT_EQ(symlink((dir_ / "real/target").c_str(), (dir_ / "real/sub/dangling").c_str()), 0);
    // O_EXCL is left out on purpose: with it, an existing link already fails with EEXIST and the
    // refusal to follow would not be seen.
    EXPECT_EQ(Result(dir_ / "real/sub/dangling", O_WRONLY | O_CREAT, 0600), ELOOP);
    EXPECT_NE(access((dir_ / "real/target").c_str(), F_OK), 0);
}

TEST_P(NoLinkPathTest, ResolvesRelativeToTheGivenDirectory) {
    const Common::UniqueFd base(open((dir_ / "real").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(base.Valid());
    const Common::UniqueFd file(GetParam()(base.Get(), "sub/file", O_RDONLY | O_CLOEXEC, 0));
    EXPECT_TRUE(file.Valid());
    errno = 0;
    const Common::UniqueFd linked(GetParam()(base.Get(), "sub/file-link", O_RDONLY | O_CLOEXEC, 0));
    EXPECT_FALSE(linked.Valid());
    EXPECT_EQ(errno, ELOOP);
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, NoLinkPathTest,
                         ::testing::Values(&Common::OpenNoLinks, &Common::OpenNoLinksByWalk));

TEST(OpenParentNoLinks, SplitsOffTheLastComponent) {
    TestSupport::TempDir dir;
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir / "d").c_str(), (dir / "l").c_str()), 0);
    std::string name;
    const Common::UniqueFd parent(Common::OpenParentNoLinks(dir / "d/name", name));
    ASSERT_TRUE(parent.Valid());
    EXPECT_EQ(name, "name");
    struct stat byFd, byPath;
    ASSERT_EQ(fstat(parent.Get(), &byFd), 0);
    ASSERT_EQ(stat((dir / "d").c_str(), &byPath), 0);
    // Equal inode numbers show that the descriptor refers to d itself, not to the entry "name",
    // which need not exist.
    EXPECT_EQ(byFd.st_ino, byPath.st_ino);

    errno = 0;
    EXPECT_LT(Common::OpenParentNoLinks(dir / "l/name", name), 0);
    EXPECT_EQ(errno, ELOOP);
    // None of these ends in a name that could be an entry of the parent: the last component is
    // empty or a dot name. They fail with EINVAL, apart from the ELOOP of a link.
    for (const std::string& bad : {std::string("/"), dir / "d/", dir / "d/.", dir / "d/.."}) {
        SCOPED_TRACE(bad);
        errno = 0;
        EXPECT_LT(Common::OpenParentNoLinks(bad, name), 0);
        EXPECT_EQ(errno, EINVAL);
    }
}

}  // namespace
