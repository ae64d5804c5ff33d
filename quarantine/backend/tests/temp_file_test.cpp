/*
 * Checks CreateTempFile on real files, each test in a directory of its own. The object it returns
 * owns the file at the path: the tests read the file back through that path while the object
 * lives, and expect it gone once the object is reset. Failures are checked by the exact text of
 * the thrown error, which carries the path, the errno and the system's message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/error.h"
#include "task_framework/temp_file.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "testsupport/thrown_error.h"

namespace Quarantine {
namespace {

using TestSupport::Exists;
using TestSupport::ThrownText;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(TempFileTest, WritesTheDataAndRemovesTheFileWithTheObject) {
    TestSupport::TempDir dir;
    const std::string path = dir / "flag";
    auto file = CreateTempFile(path, "abc", 3);
    EXPECT_EQ(Read(path), "abc");
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // 0777 drops the file type bits and ~0644 leaves the bits beyond rw-r--r--. Modes 0644 and
    // 0600 both give 0, so a stricter umask passes, while 0664 leaves 0020 and fails.
    EXPECT_EQ(info.st_mode & 0777 & ~0644, 0u);
    file.reset();
    EXPECT_FALSE(Exists(path));
}

TEST(TempFileTest, ExistingFileIsOverwrittenFromItsStartNotTruncated) {
    TestSupport::TempDir dir;
    const std::string path = dir / "existing";
    Write(path, "0123456789");
    {
        // The inner scope ends this object before the path is written again, so its removal cannot
        // hit the second file.
        auto file = CreateTempFile(path, "ab", 2);
        EXPECT_EQ(Read(path), "ab23456789");
    }
    Write(path, "0123");
    auto file = CreateTempFile(path, nullptr, 0);
    EXPECT_EQ(Read(path), "0123");
}

TEST(TempFileTest, SizeZeroOnlyCreatesTheFile) {
    TestSupport::TempDir dir;
    const std::string path = dir / "empty";
    auto file = CreateTempFile(path, nullptr, 0);
    EXPECT_TRUE(Exists(path));
    EXPECT_EQ(Read(path), "");
}

TEST(TempFileTest, FailuresNameThePathAndTheSystemError) {
    TestSupport::TempDir dir;
    const std::string missing = dir / "no-such-dir/flag";
    EXPECT_EQ(ThrownText([&] { CreateTempFile(missing, "x", 1); }),
              "Can't create temp file: '" + missing + "'; errno 2: " + Common::FormatPosixErrorMessage(2));

    // A link to a device that refuses every write; the link goes, the device stays.
    if (!Exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is missing";
    }
    const std::string link = dir / "full";
    ASSERT_EQ(::symlink("/dev/full", link.c_str()), 0);
    // Opening through the link works and the write fails with ENOSPC, which is 28 on Linux. The
    // message names the link, as the caller passed it, and not the device.
    EXPECT_EQ(ThrownText([&] { CreateTempFile(link, "x", 1); }),
              "Can't write in temp file: '" + link + "'; errno 28: " + Common::FormatPosixErrorMessage(28));
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(Exists("/dev/full"));
}

}  // namespace
}  // namespace Quarantine
