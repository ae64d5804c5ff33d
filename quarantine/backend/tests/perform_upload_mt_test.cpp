#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "upload_test_support.h"

// The shutdown cancels the upload from another thread while the task's thread waits for the
// server.
namespace Quarantine::Testing {
namespace {

TEST_F(UploadTest, ShutdownDuringASlowUploadEndsItAndDeletesTheArtifact) {
    StartServer("/samples/{sha256}?post_stall=1");
    StartBackend();
    const std::string archive = QuarantineForUpload(NewFile("sample.bin"));
    const std::string artifact = config_.uploadsCachePath + "/" + archive + ".zip";
    // The copy of a user's file is the service's alone while it waits.
    struct stat status {};
    ASSERT_EQ(::stat(artifact.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(config_.uploadsCachePath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_TRUE(WaitForLog("/UPLOAD): Sample status: "));

    Stop();
    EXPECT_EQ(Activity(Database().Value("SELECT activity_id FROM activities WHERE name='UPLOAD'")).substr(0, 5),
              "3|2|E");
    EXPECT_FALSE(Exists(artifact));
}

}  // namespace
}  // namespace Quarantine::Testing
