/*
 * Checks the verdicts on a path given for quarantine and on a directory that has to be writable.
 * The first test runs a table of paths through ValidateFilePath and compares both status and error
 * text. The others call ValidateDirectoryIsWritable, which tries the directory with a probe entry
 * of a given name, and check that it leaves no trace, spares an entry already there and reports
 * the location on failure.
 */
#include "file_access/validate_file_path.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/error.h"
#include "perform_quarantine_test_support.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine::PerformTesting {
namespace {

// Builds the expected system error text from the errno value, so that the tests do not spell out
// the platform's wording.
std::string PosixText(int errnum) { return COMMON_POSIX_ERROR(errnum).ToCompactString(); }

class ValidateFilePathTest : public ::testing::Test {
protected:
    TaskResult Validate(const std::string& path) {
        // The start value is deliberately not zero: the check below then proves that the call
        // itself resets it, on success and on failure alike.
        uint64_t attributes = 7;
        std::shared_ptr<ImpersonationAPI::UserIdentity> user;
        const TaskResult result = ValidateFilePath(path, attributes, user, impersonation_, nullptr);
        EXPECT_EQ(attributes, 0u);
        EXPECT_EQ(user, nullptr);
        return result;
    }

    TestSupport::TempDir dir_;
    NoImpersonation impersonation_;
};

TEST_F(ValidateFilePathTest, VerdictOnEachKindOfEntry) {
    const std::string file = dir_ / "file";
    WriteFile(file, "x");
    ASSERT_EQ(symlink(file.c_str(), (dir_ / "link").c_str()), 0);
    // A link to itself: following it can never succeed, so the verdicts on it show that links are
    // judged without being followed.
    ASSERT_EQ(symlink((dir_ / "loop").c_str(), (dir_ / "loop").c_str()), 0);
    ASSERT_EQ(mkdir((dir_ / "directory").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir_ / "directory").c_str(), (dir_ / "directory-link").c_str()), 0);
    WriteFile(dir_ / "directory/file", "x");
    struct Case {
        std::string path;
        StatusCode status;
        std::string error;
    };
    // The position of a link decides the verdict: as a directory of the path it gives
    // ErrorBadPath, as the last component ErrorNotAFile. The closing quote sits inside the joined
    // name because `/` binds tighter than `+`, so `dir_ / "missing'"` yields the path followed by
    // the quote.
    const std::vector<Case> cases = {
        {file, StatusCode::Success, "success"},
        {"relative/file", StatusCode::ErrorBadPath, "Not a full path: 'relative/file'"},
        {"", StatusCode::ErrorBadPath, "Not a full path: ''"},
        {dir_ / "missing", StatusCode::ErrorNotFound, "Path not found: '" + dir_ / "missing'"},
        {dir_ / "loop/file", StatusCode::ErrorBadPath,
         "Path leads through a symbolic link: '" + dir_ / "loop/file'"},
        {dir_ / "directory-link/file", StatusCode::ErrorBadPath,
         "Path leads through a symbolic link: '" + dir_ / "directory-link/file'"},
        {dir_ / "directory/file", StatusCode::Success, "success"},
        {"/", StatusCode::ErrorNotAFile, "Path is not a file: '/'"},
        {dir_ / "link", StatusCode::ErrorNotAFile, "Path is not a file: '" + dir_ / "link'"},
        {dir_ / "loop", StatusCode::ErrorNotAFile, "Path is not a file: '" + dir_ / "loop'"},
        {dir_ / "directory", StatusCode::ErrorNotAFile, "Path is not a file: '" + dir_ / "directory'"},
        {file + "/below", StatusCode::ErrorInternal,
         "Got error for path: '" + file + "/below'; " + PosixText(ENOTDIR)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.path);
        const TaskResult result = Validate(test.path);
        EXPECT_EQ(result.status, test.status);
        EXPECT_EQ(result.error.ToCompactString(), test.error);
        // A failure must carry its status inside the error object as well, where GetStatusCode
        // finds it.
        if (test.status != StatusCode::Success) {
            EXPECT_EQ(GetStatusCode(result.error), test.status);
        }
    }
}

TEST_F(ValidateFilePathTest, WritableDirectoryKeepsNoProbe) {
    const TaskResult result = ValidateDirectoryIsWritable(dir_.Path(), "probe", "");
    EXPECT_EQ(result.status, StatusCode::Success) << result.error.ToCompactString();
    // The probe must be gone again once the call returns.
    EXPECT_TRUE(DirectoryNames(dir_.Path()).empty());
}

TEST_F(ValidateFilePathTest, ExistingEntryOfTheProbeNameIsLeftAlone) {
    const std::string target = dir_ / "target";
    WriteFile(target, "target content");
    const std::string probeFile = dir_ / "probe-file";
    WriteFile(probeFile, "precious");
    ASSERT_EQ(symlink(target.c_str(), (dir_ / "probe-link").c_str()), 0);
    // Both names are taken, one by a file and one by a link to a file. The expected EEXIST
    // requires exclusive creation; a plain open for writing would succeed on either, and through
    // the link it would reach `target`.
    for (const std::string name : {"probe-file", "probe-link"}) {
        SCOPED_TRACE(name);
        const TaskResult result = ValidateDirectoryIsWritable(dir_.Path(), name, "");
        EXPECT_EQ(result.status, StatusCode::ErrorLocationReadOnly);
        EXPECT_EQ(result.error.ToCompactString(),
                  "Location is read only: '" + dir_.Path() + "'; " + PosixText(EEXIST));
    }
    EXPECT_EQ(ReadFile(probeFile), "precious");
    EXPECT_EQ(ReadFile(target), "target content");
    // The entries themselves must survive too: cleaning up a probe that was never created would
    // remove one of them.
    EXPECT_EQ(DirectoryNames(dir_.Path()), (std::vector<std::string>{"probe-file", "probe-link", "target"}));
}

TEST_F(ValidateFilePathTest, UnusableDirectoryIsReadOnlyWithItsLocation) {
    const std::string missing = dir_ / "missing";
    const TaskResult result = ValidateDirectoryIsWritable(missing, "probe", "");
    EXPECT_EQ(result.status, StatusCode::ErrorLocationReadOnly);
    EXPECT_EQ(GetStatusCode(result.error), StatusCode::ErrorLocationReadOnly);
    // A directory that does not exist gets the same status as a read-only one; only the system
    // error, here ENOENT, tells them apart.
    EXPECT_EQ(result.error.ToCompactString(),
              "Location is read only: '" + missing + "'; " + PosixText(ENOENT));
    std::string location;
    // The directory is also a separate field of the error, so callers need not parse it out of the
    // text.
    ASSERT_TRUE(Common::LookupErrorStringField(result.error, ERROR_TAG_LOCATION, location));
    EXPECT_EQ(location, missing);
}

}  // namespace
}  // namespace Quarantine::PerformTesting
