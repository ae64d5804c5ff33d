/*
 * Checks the path text helpers and the functions that list, rename, delete, create and date files,
 * including the exact error texts. The text helpers are compared with literal results, while the
 * file functions work on a fresh temporary tree of files, nested directories and links. Callbacks
 * steer the listing functions: false goes on, true stops, and the return value tells whether a
 * callback stopped it. Expected errors are caught as objects and their text is compared with a
 * prefix, the path and the system's message.
 */
#include "common/os_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "common/error.h"
#include "common_test_support.h"
#include "testsupport/temp_dir.h"

namespace {

using CommonTest::PosixText;
using CommonTest::Thrown;

TEST(PathWrappers, ForwardToThePathText) {
    EXPECT_EQ(Common::GetBaseName("/x/a.tar.gz"), "a.tar.gz");
    EXPECT_EQ(Common::GetDirectoryName("/x/a.tar.gz"), "/x");
    // Just the part after the last dot counts, so "tar" is not included.
    EXPECT_EQ(Common::GetFileExtension("/x/a.tar.gz"), "gz");
    EXPECT_EQ(Common::StripFileExtension("/x/a.zip"), "/x/a");
    // A slash already at the end is not doubled, and in the next case an empty first part adds
    // none, which keeps the result relative.
    EXPECT_EQ(Common::OsPathJoin("/a/", "b"), "/a/b");
    EXPECT_EQ(Common::OsPathJoin("", "b"), "b");
    EXPECT_TRUE(Common::IsFullPath("/a"));
    EXPECT_FALSE(Common::IsFullPath("a"));
    // "." and "b/.." are folded away here, while the doubled slash in the next case comes back
    // unchanged.
    EXPECT_EQ(Common::AbsPathOptional("/a/./b/../c", ""), "/a/c");
    EXPECT_EQ(Common::AbsPathOptional("/a//b"), "/a//b");
    EXPECT_EQ(Common::AbsPathOptional("c", "/base"), "/base/c");
    char current[4096];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    // With no base given, a relative path is taken from the working directory, so the expected
    // text is built from getcwd.
    EXPECT_EQ(Common::AbsPathOptional("rel"), std::string(current) + "/rel");
}

class FileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        // file, sub/inner, sub/deeper/deepest, link-to-file, link-to-sub
        std::ofstream(dir_ / "file") << "x";
        ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
        std::ofstream(dir_ / "sub/inner") << "x";
        ASSERT_EQ(mkdir((dir_ / "sub/deeper").c_str(), 0755), 0);
        std::ofstream(dir_ / "sub/deeper/deepest") << "x";
        ASSERT_EQ(symlink((dir_ / "file").c_str(), (dir_ / "link-to-file").c_str()), 0);
        ASSERT_EQ(symlink((dir_ / "sub").c_str(), (dir_ / "link-to-sub").c_str()), 0);
    }

    // Collects the paths reported for the tree and checks on the way that each item is a regular
    // file whose name matches its path. The callback keeps returning false, so the enumeration
    // must run to its end and return false too.
    std::set<std::string> Files(bool recursive) {
        std::set<std::string> paths;
        EXPECT_FALSE(Common::EnumerateFilesInDirectory(
            dir_.Path(),
            [&](_minicmn_FsItemType type, const std::string& name, const std::string& path) {
                EXPECT_EQ(type, MINICMN_FS_ITEM_FILE);
                EXPECT_EQ(Common::GetBaseName(path), name);
                // A set makes the comparison independent of the order in which the system returns
                // directory entries.
                paths.insert(path);
                return false;
            },
            recursive));
        return paths;
    }

    // GoogleTest makes a new fixture object for each test, so renames and deletions in one test
    // don't reach the next.
    TestSupport::TempDir dir_;
};

TEST_F(FileSystem, ListDirectoryGivesEveryEntryWithItsType) {
    std::map<std::string, _minicmn_FsItemType> entries;
    EXPECT_FALSE(Common::ListDirectory(
        dir_.Path(), [&](_minicmn_FsItemType type, const std::string& name, const std::string& path) {
            EXPECT_EQ(path, dir_ / name);
            entries[name] = type;
            return false;
        }));
    const std::map<std::string, _minicmn_FsItemType> expected = {
        {"file", MINICMN_FS_ITEM_FILE},
        {"sub", MINICMN_FS_ITEM_DIRECTORY},
        {"link-to-file", MINICMN_FS_ITEM_LINK},
        {"link-to-sub", MINICMN_FS_ITEM_LINK},
    };
    // Comparing whole maps also proves what is absent: "." and ".." are not reported, and nothing
    // from inside sub appears.
    EXPECT_EQ(entries, expected);
}

TEST_F(FileSystem, EnumerationTakesRegularFilesAndFollowsNoLinks) {
    EXPECT_EQ(Files(false), (std::set<std::string>{dir_ / "file"}));
    // Following link-to-sub would add the inner files a second time under another path.
    EXPECT_EQ(Files(true),
              (std::set<std::string>{dir_ / "file", dir_ / "sub/inner", dir_ / "sub/deeper/deepest"}));
}

TEST_F(FileSystem, CallbackStopsTheEnumerationAlsoFromASubdirectory) {
    int calls = 0;
    EXPECT_TRUE(
        Common::ListDirectory(dir_.Path(), [&](_minicmn_FsItemType, const std::string&, const std::string&) {
            ++calls;
            // Stopping at the first call makes the count 1 whichever entry comes first.
            return true;
        }));
    EXPECT_EQ(calls, 1);

    std::set<std::string> seen;
    EXPECT_TRUE(Common::EnumerateFilesInDirectory(
        dir_.Path(),
        [&](_minicmn_FsItemType, const std::string& name, const std::string&) {
            seen.insert(name);
            // This file lies two directories below the start, so the stop has to pass up through
            // both nested levels to become the result.
            return name == "deepest";
        },
        true));
    // Which other names were seen depends on the directory order, so nothing is asserted about
    // them.
    EXPECT_EQ(seen.count("deepest"), 1u);
}

TEST_F(FileSystem, EnumerationErrorsAndCallbackErrorsLeaveNothingOpen) {
    const std::string missing = dir_ / "missing";
    const Common::Error error = Thrown([&] {
        Common::EnumerateFilesInDirectory(
            missing, [](_minicmn_FsItemType, const std::string&, const std::string&) { return false; }, true);
    });
    EXPECT_EQ(error.ToCompactString(), "can't enumerate directory: '" + missing + "'; " + PosixText(ENOENT));

    // Thrown from inside a nested enumeration: both iterators must be released (the leak
    // checker of the sanitizer build sees it otherwise).
    const Common::Error from_callback = Thrown([&] {
        Common::EnumerateFilesInDirectory(
            dir_.Path(),
            [](_minicmn_FsItemType, const std::string& name, const std::string&) {
                if (name == "deepest") {
                    throw COMMON_LOGIC_ERROR("stop here");
                }
                return false;
            },
            true);
    });
    // An error from the callback arrives with its own text, without the "can't enumerate
    // directory" prefix that a failed listing gets.
    EXPECT_EQ(from_callback.ToCompactString(), "stop here");
}

TEST_F(FileSystem, FileFunctionsThrowTheirErrors) {
    // Both existence checks look through a link at its target: a link to a file is a file, a link
    // to a directory is a directory.
    EXPECT_TRUE(Common::FileExist(dir_ / "link-to-file"));
    EXPECT_FALSE(Common::FileExist(dir_ / "sub"));
    EXPECT_TRUE(Common::DirectoryExist(dir_ / "link-to-sub"));
    EXPECT_FALSE(Common::DirectoryExist(dir_ / "missing"));

    Common::OsPathRename(dir_ / "file", dir_ / "renamed");
    EXPECT_TRUE(Common::FileExist(dir_ / "renamed"));
    // The first rename took the source away, so the same call now fails with ENOENT.
    Common::Error error = Thrown([&] { Common::OsPathRename(dir_ / "file", dir_ / "renamed"); });
    EXPECT_EQ(error.ToCompactString(), "cannot rename: '" + (dir_ / "file") + "' to '" + (dir_ / "renamed") +
                                           "'; " + PosixText(ENOENT));

    Common::DeleteFileIfExist(dir_ / "renamed");
    // Deleting a missing file is not an error, so the second call must pass silently.
    Common::DeleteFileIfExist(dir_ / "renamed");
    EXPECT_FALSE(Common::FileExist(dir_ / "renamed"));
    error = Thrown([&] { Common::DeleteFileIfExist(dir_ / "sub"); });
    // EISDIR is what Linux reports for unlinking a directory; POSIX names EPERM for it.
    EXPECT_EQ(error.ToCompactString(), "cannot delete file: '" + (dir_ / "sub") + "'; " + PosixText(EISDIR));

    Common::CreateDirectoryRecursive(dir_ / "new/tree");
    EXPECT_TRUE(Common::DirectoryExist(dir_ / "new/tree"));
    // An existing directory is accepted, but a regular file in its place is an error, as the next
    // call shows.
    Common::CreateDirectoryRecursive(dir_ / "new/tree");
    error = Thrown([&] { Common::CreateDirectoryRecursive(dir_ / "sub/inner"); });
    EXPECT_EQ(error.ToCompactString(),
              "can't create directory: '" + (dir_ / "sub/inner") + "'; " + PosixText(EEXIST));

    Common::SetFileModificationTime(dir_ / "sub/inner", Common::TimeValue{1500000000, 42});
    // Both members must come back, so storing just the first would fail here.
    EXPECT_EQ(Common::GetFileModificationTime(dir_ / "sub/inner"), (Common::TimeValue{1500000000, 42}));
    error = Thrown([&] { Common::GetFileModificationTime(dir_ / "missing"); });
    // This error carries the system's message alone, with no path in it, unlike the ones above.
    EXPECT_EQ(error.ToCompactString(), PosixText(ENOENT));
}

}  // namespace
