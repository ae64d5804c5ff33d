/*
 * Checks the path helpers in two groups: functions that only work on text, driven by tables, and
 * functions that touch the file system, run inside a temporary directory. Text results come back
 * as sds strings owned by the caller, which Take copies and frees. Tests that change the current
 * directory use the WorkingDirectory fixture, because that setting belongs to the whole process
 * and has to be put back. Failing calls are checked for the exact message, with the system part
 * built from errno by PosixText.
 */
#include "minicmn/os_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "stream_test_support.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

using StreamTest::ErrorSlot;
using StreamTest::StreamIo;

// Must not be given null, since sdslen reads the header in front of the text. A call expected to
// fail is therefore compared with nullptr directly.
std::string Take(sds text) {
    std::string result(text, sdslen(text));
    sdsfree(text);
    return result;
}

std::string PosixText(int errnum) { return "errno " + std::to_string(errnum) + ": " + std::strerror(errnum); }

using TestSupport::WriteFile;

// Also expects the call itself to succeed, so false means that no directory is there and not that
// the check failed. IsFile works the same way.
bool IsDirectory(const std::string& path) {
    int exists = 0;
    ErrorSlot error;
    EXPECT_EQ(minicmn_DirectoryExist(path.c_str(), &exists, error.Out()), 0) << error.Compact();
    return exists != 0;
}

bool IsFile(const std::string& path) {
    int exists = 0;
    ErrorSlot error;
    EXPECT_EQ(minicmn_FileExist(path.c_str(), &exists, error.Out()), 0) << error.Compact();
    return exists != 0;
}

TEST(PathText, BaseNameDirectoryNameAndExtension) {
    struct Case {
        const char* path;
        const char* base;
        const char* directory;
        const char* extension;
        const char* stripped;
    };
    // Trailing and repeated slashes are skipped when a path is split: "a/b/" gives "b" and "a".
    // Only a dot inside the last component can start an extension, so "/x.d/a" has none; neither
    // has ".profile", where the dot leads, nor "a.", where nothing follows. For "/x/a.zip/" the
    // extension is still "zip", but stripping leaves the path unchanged because of the slash at
    // its end.
    const Case cases[] = {
        {"/a/b", "b", "/a", "", "/a/b"},
        {"/a", "a", "/", "", "/a"},
        {"/", "", "/", "", "/"},
        {"", "", "", "", ""},
        {"a", "a", "", "", "a"},
        {"a/b/", "b", "a", "", "a/b/"},
        {"a//b", "b", "a", "", "a//b"},
        {"//a", "a", "/", "", "//a"},
        {"/x/a.zip", "a.zip", "/x", "zip", "/x/a"},
        {"a.tar.gz", "a.tar.gz", "", "gz", "a.tar"},
        {"/x/.profile", ".profile", "/x", "", "/x/.profile"},
        {"/x/a.", "a.", "/x", "", "/x/a."},
        {"/x.d/a", "a", "/x.d", "", "/x.d/a"},
        {"/x/a.zip/", "a.zip", "/x", "zip", "/x/a.zip/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Take(minicmn_GetBaseName(c.path)), c.base) << c.path;
        EXPECT_EQ(Take(minicmn_GetDirectoryName(c.path)), c.directory) << c.path;
        EXPECT_EQ(Take(minicmn_GetFileExtension(c.path)), c.extension) << c.path;
        EXPECT_EQ(Take(minicmn_StripFileExtension(c.path)), c.stripped) << c.path;
    }
}

TEST(PathText, JoinAndFullPath) {
    // A slash is inserted only when the left part is not empty, does not end in one, and the right
    // part is not empty.
    EXPECT_EQ(Take(minicmn_OsPathJoin("/a/", "b")), "/a/b");
    EXPECT_EQ(Take(minicmn_OsPathJoin("/a", "b")), "/a/b");
    EXPECT_EQ(Take(minicmn_OsPathJoin("", "b")), "b");
    EXPECT_EQ(Take(minicmn_OsPathJoin("/a", "")), "/a");
    // The right part is taken as it is, even with a leading slash, so the result holds two.
    EXPECT_EQ(Take(minicmn_OsPathJoin("/a", "/b")), "/a//b");
    EXPECT_TRUE(minicmn_IsFullPath("/a"));
    EXPECT_FALSE(minicmn_IsFullPath("a/b"));
    EXPECT_FALSE(minicmn_IsFullPath(""));
}

TEST(PathText, AbsPathJoinsAndNormalisesOnlyDotComponents) {
    struct Case {
        const char* path;
        const char* base;
        const char* expected;
    };
    // Only "." and ".." are resolved; double and trailing slashes survive. "../../../x" on
    // "/base/y" first removes "y", then "base", and the third ".." has nothing left to remove at
    // the root, which gives "/x". Names that merely begin with dots, such as ".hidden" and "..x",
    // are ordinary components.
    const Case cases[] = {
        {"/a/./b/../c", nullptr, "/a/c"},    {"/a//b", nullptr, "/a//b"},
        {"/a/b/", nullptr, "/a/b/"},         {"b/../c", "/base", "/base/c"},
        {"b//c/", "/base/", "/base/b//c/"},  {"../../../x", "/base/y", "/x"},
        {"b/.", "/base", "/base/b"},         {"b/.hidden", "/base", "/base/b/.hidden"},
        {"b/..x/", "/base", "/base/b/..x/"}, {"..", "/", "/"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Take(minicmn_AbsPath(c.path, c.base)), c.expected) << c.path;
    }
}

class WorkingDirectory : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr); }
    // Runs before the fixture's members are destroyed, so the process has already left the
    // temporary directory when dir_ goes away.
    void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

    TestSupport::TempDir dir_;

private:
    char saved_[4096];
};

TEST_F(WorkingDirectory, RelativePathIsTakenAgainstTheCurrentDirectory) {
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    // The expected prefix is asked for and not taken from dir_, because the system reports the
    // current directory with symbolic links resolved and the two texts may differ.
    const std::string current = Take(minicmn_GetCurrentDirectory());
    EXPECT_EQ(Take(minicmn_AbsPath("x/./y", nullptr)), current + "/x/y");
    // An empty base means the current directory, just as null does.
    EXPECT_EQ(Take(minicmn_AbsPath("x", "")), current + "/x");
}

TEST_F(WorkingDirectory, DeepCurrentDirectoryIsUsedInFull) {
    // Well beyond the 1024 bytes a fixed buffer would hold.
    std::string deep = dir_.Path();
    const std::string component(200, 'd');
    // Eight levels of 201 bytes, slash included, add 1608 bytes to the path. Each name stays below
    // the usual limit of 255 bytes, and the whole path below 4096.
    for (int i = 0; i < 8; ++i) {
        deep += "/" + component;
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    ASSERT_EQ(chdir(deep.c_str()), 0);
    const std::string current = Take(minicmn_GetCurrentDirectory());
    ASSERT_GT(current.size(), 1600u);
    EXPECT_EQ(Take(minicmn_AbsPath("file", nullptr)), current + "/file");
}

TEST_F(WorkingDirectory, RemovedCurrentDirectoryIsReportedNotReplaced) {
    const std::string gone = dir_ / "gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    // Linux allows removing the directory a process stands in; asking for the current directory
    // then fails with ENOENT.
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    // Cleared first so that the value checked below cannot be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(minicmn_AbsPath("file", nullptr), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // A path that is already absolute does not need the current directory and still works.
    EXPECT_EQ(Take(minicmn_AbsPath("/abs", nullptr)), "/abs");
}

class FileFunctions : public ::testing::Test {
protected:
    TestSupport::TempDir dir_;
};

TEST_F(FileFunctions, ExistenceFollowsLinks) {
    const std::string file = dir_ / "file";
    const std::string sub = dir_ / "sub";
    WriteFile(file, "x");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(symlink(file.c_str(), (dir_ / "to-file").c_str()), 0);
    ASSERT_EQ(symlink(sub.c_str(), (dir_ / "to-sub").c_str()), 0);
    ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str()), 0);
    // A link to itself can never be resolved, which the system reports as ELOOP.
    ASSERT_EQ(symlink((dir_ / "loop").c_str(), (dir_ / "loop").c_str()), 0);

    EXPECT_TRUE(IsFile(file));
    EXPECT_FALSE(IsDirectory(file));
    EXPECT_TRUE(IsDirectory(sub));
    EXPECT_FALSE(IsFile(sub));
    EXPECT_TRUE(IsFile(dir_ / "to-file"));
    EXPECT_TRUE(IsDirectory(dir_ / "to-sub"));
    // A dangling link and a loop both count as "does not exist" and not as errors, since IsFile
    // also expects the call to return 0.
    EXPECT_FALSE(IsFile(dir_ / "dangling"));
    EXPECT_FALSE(IsFile(dir_ / "loop"));
    EXPECT_FALSE(IsDirectory(dir_ / "missing"));
}

TEST_F(FileFunctions, ExistenceCheckReportsOtherErrors) {
    const std::string file = dir_ / "file";
    WriteFile(file, "x");
    int exists = 1;
    ErrorSlot error;
    // A regular file used as a directory gives ENOTDIR. This is reported as a failure, unlike a
    // plain missing name.
    EXPECT_EQ(minicmn_FileExist((file + "/below").c_str(), &exists, error.Out()), -1);
    EXPECT_EQ(error.Compact(), PosixText(ENOTDIR));
}

TEST_F(FileFunctions, DeleteAndRename) {
    const std::string file = dir_ / "file";
    const std::string moved = dir_ / "moved";
    WriteFile(file, "x");
    ErrorSlot error;
    ASSERT_EQ(minicmn_OsPathRename(file.c_str(), moved.c_str(), error.Out()), 0);
    EXPECT_FALSE(IsFile(file));
    EXPECT_TRUE(IsFile(moved));
    // The source was moved away just above, so a second rename finds nothing. The message names
    // both paths.
    EXPECT_EQ(minicmn_OsPathRename(file.c_str(), moved.c_str(), error.Out()), -1);
    EXPECT_EQ(error.Compact(), "cannot rename: '" + file + "' to '" + moved + "'; " + PosixText(ENOENT));

    ASSERT_EQ(minicmn_DeleteFileIfExist(moved.c_str(), error.Out()), 0);
    EXPECT_FALSE(IsFile(moved));
    // Deleting a file that is already gone counts as success.
    EXPECT_EQ(minicmn_DeleteFileIfExist(moved.c_str(), error.Out()), 0);
    // Linux answers unlink on a directory with EISDIR, so the directory stays in place.
    EXPECT_EQ(minicmn_DeleteFileIfExist(dir_.Path().c_str(), error.Out()), -1);
    EXPECT_EQ(error.Compact(), "cannot delete file: '" + dir_.Path() + "'; " + PosixText(EISDIR));
    EXPECT_EQ(StreamIo(error.Get()), -1);
}

TEST_F(FileFunctions, ModificationTimeRoundTrips) {
    const std::string file = dir_ / "file";
    WriteFile(file, "x");
    // The fraction is not zero, so a version that kept whole seconds only would fail.
    const minicmn_TimeValue set = {1600000000, 123456};
    ErrorSlot error;
    ASSERT_EQ(minicmn_SetFileModificationTime(file.c_str(), &set, error.Out()), 0) << error.Compact();
    minicmn_TimeValue got = {0, 0};
    ASSERT_EQ(minicmn_GetFileModificationTime(file.c_str(), &got, error.Out()), 0);
    EXPECT_EQ(got.seconds, set.seconds);
    EXPECT_EQ(got.microseconds, set.microseconds);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Setting the modification time sets the access time to the same value.
    EXPECT_EQ(info.st_atim.tv_sec, set.seconds);

    EXPECT_EQ(minicmn_GetFileModificationTime((dir_ / "missing").c_str(), &got, error.Out()), -1);
    EXPECT_EQ(error.Compact(), PosixText(ENOENT));
    EXPECT_EQ(minicmn_SetFileModificationTime((dir_ / "missing").c_str(), &set, error.Out()), -1);
    EXPECT_EQ(error.Compact(), PosixText(ENOENT));
}

TEST_F(FileFunctions, ReadBinaryFileReadsTheWholeContent) {
    // The contents cover an empty file, a zero byte in the middle and a larger file. The explicit
    // length 3 is needed, as the string would otherwise end at the zero byte.
    for (const std::string& content : {std::string(), std::string("a\0b", 3), std::string(70000, 'z')}) {
        const std::string file = dir_ / "file";
        WriteFile(file, content);
        minicmn_SizedBuffer* buffer = nullptr;
        ErrorSlot error;
        ASSERT_EQ(minicmn_ReadBinaryFile(file.c_str(), &buffer, error.Out()), 0) << error.Compact();
        EXPECT_EQ(minicmn_szbuf_get_size(buffer), content.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(minicmn_szbuf_get_data(buffer)),
                              minicmn_szbuf_get_size(buffer)),
                  content);
        // The caller owns the returned buffer and frees it in each round.
        minicmn_DataFree(buffer);
    }
    minicmn_SizedBuffer* buffer = nullptr;
    ErrorSlot error;
    const std::string missing = dir_ / "missing";
    EXPECT_EQ(minicmn_ReadBinaryFile(missing.c_str(), &buffer, error.Out()), -1);
    EXPECT_EQ(error.Compact(), "cannot open file for reading: '" + missing + "'; " + PosixText(ENOENT));
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(FileFunctions, ReadBinaryFileRefusesTwoGibibytes) {
    const std::string file = dir_ / "huge";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // 0x80000000 is 2147483648, one more than the largest signed 32-bit value.
    const int truncated = ftruncate(fd, INT64_C(0x80000000));  // sparse: takes no disk space
    // Closed before the result is asserted, because a failing ASSERT returns at once and would
    // leave the descriptor open.
    close(fd);
    ASSERT_EQ(truncated, 0);
    minicmn_SizedBuffer* buffer = nullptr;
    ErrorSlot error;
    EXPECT_EQ(minicmn_ReadBinaryFile(file.c_str(), &buffer, error.Out()), -1);
    EXPECT_EQ(error.Compact(), "file size is too large to be read at once");
    EXPECT_EQ(StreamIo(error.Get()), -1);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(FileFunctions, CreateDirRecursiveMakesTheMissingAncestors) {
    const std::string deep = dir_ / "a/b/c";
    ErrorSlot error;
    ASSERT_EQ(minicmn_CreateDirRecursive(deep.c_str(), error.Out()), 0) << error.Compact();
    EXPECT_TRUE(IsDirectory(deep));
    struct stat info {};
    ASSERT_EQ(stat((dir_ / "a").c_str(), &info), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 077, for example, the expected mode becomes 0700.
    const mode_t umask_bits = umask(0);
    umask(umask_bits);
    EXPECT_EQ(info.st_mode & 0777, 0755u & ~umask_bits);
    // A directory that already exists is no error, so the call can be repeated.
    EXPECT_EQ(minicmn_CreateDirRecursive(deep.c_str(), error.Out()), 0);
    EXPECT_EQ(minicmn_CreateDirRecursive((dir_ / "a/b/d/").c_str(), error.Out()), 0);
    EXPECT_TRUE(IsDirectory(dir_ / "a/b/d"));
    EXPECT_EQ(minicmn_CreateDir((dir_ / "a").c_str(), error.Out()), 0);
}

TEST_F(FileFunctions, CreateDirRecursiveFailsWhenAFileIsInTheWay) {
    const std::string file = dir_ / "file";
    WriteFile(file, "x");
    ErrorSlot error;
    // The path exists but is not a directory, so the success given for an existing directory does
    // not apply.
    EXPECT_EQ(minicmn_CreateDirRecursive(file.c_str(), error.Out()), -1);
    EXPECT_EQ(error.Compact(), "can't create directory: '" + file + "'; " + PosixText(EEXIST));
    EXPECT_EQ(minicmn_CreateDir(file.c_str(), error.Out()), -1);
    EXPECT_EQ(error.Compact(), "can't create directory: '" + file + "'; " + PosixText(EEXIST));

    // The existence check of a path below a file fails itself, and that error is the answer.
    const std::string below = file + "/sub/dir";
    EXPECT_EQ(minicmn_CreateDirRecursive(below.c_str(), error.Out()), -1);
    EXPECT_EQ(error.Compact(), PosixText(ENOTDIR));
    // The failed attempts must leave the file itself untouched.
    EXPECT_TRUE(IsFile(file));
}

}  // namespace
