/*
 * Cancels uploads midway, once by stopping the backend during a stalled POST and once through the
 * action of a launched task, and checks what is left on disk and in the records. Both tests first
 * wait for a sign from inside the task, so the cancel cannot come before the work has begun.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "upload_test_support.h"

// Cancel requests reach the upload tasks from other threads while they run.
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
    // Without this wait, Stop could arrive before the sample status is known and end the task
    // ahead of the stalled POST.
    ASSERT_TRUE(WaitForLog("/UPLOAD): Sample status: "));

    Stop();
    // Compares state 3, status 2 and the first letter of the message, leaving its wording open.
    EXPECT_EQ(Activity(Database().Value("SELECT activity_id FROM activities WHERE name='UPLOAD'")).substr(0, 5),
              "3|2|E");
    EXPECT_FALSE(Exists(artifact));
}

TEST_F(UploadTest, CancelledGenerateUploadKeepsNothing) {
    StartServer();
    StartBackend();
    const std::string file = NewFile("detected.bin", 300000);
    GenerateUploadRequest request;
    request.file = file;
    request.threat = "EICAR";
    request.entitlements = R"({"client_id":"client-1"})";
    const std::string id = Common::NewUuidAsStringLower();
    ASSERT_EQ(Backend().PostTaskToGenerateUpload(id, request).status, StatusCode::Success);
    auto completion = std::make_shared<HeldCompletion>();
    const LaunchResult launched = Backend().LaunchTask(id, completion);
    ASSERT_EQ(launched.status, StatusCode::Success);
    // The completion holds the task here until Release, so the Cancel below meets a running task.
    ASSERT_TRUE(completion->WaitReached());

    launched.action->Cancel();
    completion->Release();
    ASSERT_TRUE(completion->WaitCompleted());
    EXPECT_EQ(completion->Status(), StatusCode::ErrorCancel);
    EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
    // The source file must come through whole, all 300000 bytes of it.
    EXPECT_EQ(TestSupport::ReadFile(file), std::string(300000, 'x'));
    EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
}  // namespace Quarantine::Testing
