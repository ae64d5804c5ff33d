#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upload_test_support.h"

namespace Quarantine::Testing {
namespace {

using TestSupport::ReadFile;

// Reads as state|status|status_message. The failures below share the state 3 and differ in status
// and message.
const char kSuccess[] = "3|0|success";

TEST_F(UploadTest, QuarantinedSampleReachesTheServerAsTheArtifactBytes) {
    // The identifier tries to add a query parameter and to change the path.
    StartServer("/samples/{sha256}?client={client_id}&md5={md5}");
    StartBackend();
    const std::string archive =
        QuarantineForUpload(NewFile("sample.bin"), R"({"client_id":"a b&admin=1/../x"})");

    EXPECT_EQ(UploadOutcome(archive), kSuccess);
    // The identifier is percent-encoded, so its "&", "=" and "/" arrive as %26, %3D and %2F and it
    // remains a single query value. {md5} stays as literal text because the upload method in use
    // here fills in only the sha256 placeholder.
    const std::string path = "/samples/" + ArchiveDigest(archive) + "?client=a%20b%26admin%3D1%2F..%2Fx&md5={md5}";
    const std::vector<std::string> gets = Requests("GET");
    const std::vector<std::string> posts = Requests("POST");
    // Both counts are asserted, since the first element of each list is read below.
    ASSERT_EQ(gets.size(), 1u);
    ASSERT_EQ(posts.size(), 1u);
    // The status request and the upload go to the same path, the one with GET and the other with
    // POST.
    EXPECT_NE(gets[0].find("\"path\":\"" + path + "\""), std::string::npos) << gets[0];
    EXPECT_NE(posts[0].find("\"path\":\"" + path + "\""), std::string::npos) << posts[0];
    EXPECT_NE(posts[0].find("\"form_name\":\"files\""), std::string::npos);
    EXPECT_NE(posts[0].find("\"file_name\":\"data.zip\""), std::string::npos);

    const std::vector<std::string> received = FilesIn(dir_ / "received");
    ASSERT_EQ(received.size(), 1u);
    // Equal bytes show that the stored archive is sent as it is, and not the bare sample or a
    // newly packed file.
    EXPECT_EQ(ReadFile(dir_ / ("received/" + received[0])), ReadFile(dir_ / ("data/" + archive + ".zip")));
    EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
    EXPECT_TRUE(LogHas("/UPLOAD): Deleted upload artifact '" + config_.uploadsCachePath + "/" + archive + ".zip'"));
}

TEST_F(UploadTest, DigestInTheUrlIsTheOneOfTheConfiguredMethod) {
    const struct {
        UploadMethod method;
        const char* column;
    } cases[] = {{UploadMethod::MD5, "md5"}, {UploadMethod::SHA1, "sha1"}, {UploadMethod::SHA256, "sha256"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        // Set before the backend starts, which reads the configuration.
        config_.uploadMethod = c.method;
        StartServer("/s/{md5}/{sha1}/{sha256}?c={client_id}");
        StartBackend();
        const std::string archive = QuarantineForUpload(NewFile(std::string("sample-") + c.column));
        EXPECT_EQ(UploadOutcome(archive), kSuccess);
        std::string expected = "/s/{md5}/{sha1}/{sha256}?c=client-1";
        const std::string placeholder = std::string("{") + c.column + "}";
        // Fills in one placeholder and leaves the others as text: for md5 the path has the digest
        // in first place, followed by a literal {sha1} and {sha256}.
        expected.replace(expected.find(placeholder), placeholder.size(), ArchiveDigest(archive, c.column));
        const std::vector<std::string> gets = Requests("GET");
        // One request per pass, because each pass starts a server anew.
        ASSERT_EQ(gets.size(), 1u);
        EXPECT_NE(gets[0].find("\"path\":\"" + expected + "\""), std::string::npos) << gets[0];
        // Ends the backend so that the next pass can start one with another method.
        Stop();
    }
}

TEST_F(UploadTest, KnownSampleIsNotUploaded) {
    const std::string file = NewFile("known.bin");
    StartServer();
    StartBackend();
    // The same content again: the server has it from the first upload.
    const std::string first = QuarantineForUpload(file);
    ASSERT_EQ(UploadOutcome(first), kSuccess);
    // The name is free again, as the first quarantine removed the file. The result is a second
    // archive with an ID of its own but the same content.
    const std::string second = QuarantineForUpload(NewFile("known.bin"));

    EXPECT_EQ(UploadOutcome(second), "3|5|ErrorNotAllowed: Sample is unwanted");
    // Both archives were asked about, but only the first was sent.
    EXPECT_EQ(Requests("GET").size(), 2u);
    EXPECT_EQ(Requests("POST").size(), 1u);
    EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
}

TEST_F(UploadTest, FailedExchangesEndTheUploadAndDeleteTheArtifact) {
    // The queries script the server's answers. The second decodes to {"exists":"false"}, a string
    // in place of a boolean, and must be refused as badly formed instead of being read as a value.
    const struct {
        const char* query;
        const char* outcome;  // the start of "state|status|status_message"
    } cases[] = {
        {"get_body=not%20json", "3|3|ErrorInternal: Bad format of remote sample status"},
        {"get_body=%7B%22exists%22%3A%22false%22%7D", "3|3|ErrorInternal: Bad format of remote sample status"},
        {"get_body=", "3|3|ErrorInternal: Bad format of remote sample status"},
        {"get_status=404", "3|3|ErrorInternal: Connectivity action: Bad response: HTTP 404"},
        {"post_status=500&post_body=oops&post_type=text/plain",
         "3|3|ErrorInternal: Connectivity action: Bad response: HTTP 500: oops"},
    };
    // One server serves all cases, so the POST count at the end covers the whole table.
    StartServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        config_.uploadURL = server_->Url(std::string("/samples/{sha256}?") + c.query);
        config_.statusURL = config_.uploadURL;
        StartBackend();
        const std::string archive = QuarantineForUpload(NewFile("sample.bin"));
        const std::string outcome = UploadOutcome(archive);
        // Compares no more than the length of the expected text, so a message may go on after it.
        EXPECT_EQ(outcome.compare(0, std::string(c.outcome).size(), c.outcome), 0) << outcome;
        EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
        Stop();
    }
    // Four cases fail at the status request, so only the last one, whose POST is answered with
    // 500, gets as far as sending.
    EXPECT_EQ(Requests("POST").size(), 1u);
}

TEST_F(UploadTest, UploadAnsweredWithNoContentSucceeds) {
    StartServer("/samples/{sha256}?post_status=204");
    StartBackend();
    // A 204 response has no body, so success must not depend on reading one.
    EXPECT_EQ(UploadOutcome(QuarantineForUpload(NewFile("sample.bin"))), kSuccess);
}

TEST_F(UploadTest, ServerThatIsGoneIsUnreachable) {
    StartServer();
    server_.reset();
    StartBackend();
    const std::string archive = QuarantineForUpload(NewFile("sample.bin"));
    const std::string outcome = UploadOutcome(archive);
    EXPECT_EQ(outcome.rfind("3|3|ErrorInternal: Remote server is unreachable; ", 0), 0u) << outcome;
    EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
}

TEST_F(UploadTest, ServerThatStallsEndsTheUploadWithoutATransferTimeOut) {
    const struct {
        const char* query;
        size_t gets;
    } cases[] = {{"get_stall=1", 1}, {"post_stall=1", 2}};
    config_.transferTimeout = std::nullopt;
    config_.stallTime = 1;
    StartServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        config_.uploadURL = server_->Url(std::string("/samples/{sha256}?") + c.query);
        config_.statusURL = config_.uploadURL;
        StartBackend();
        EXPECT_EQ(UploadOutcome(QuarantineForUpload(NewFile("sample.bin"))),
                  "3|3|ErrorInternal: Remote server is unreachable; Transfer stalled: less than 100 byte(s) per "
                  "second for 1 second(s)");
        EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
        EXPECT_EQ(Requests("GET").size(), c.gets);
        Stop();
    }
}

TEST_F(UploadTest, ServerOutsideTheConfiguredRootsIsRefused) {
    const std::string missing = dir_ / "missing.pem";
    const struct {
        const char* name;
        std::string bundle;
        std::string outcome;  // the start of "state|status|status_message"
    } cases[] = {
        {"another CA", certificates_ / "other-ca.pem", "3|3|ErrorInternal: Connectivity action: Curl code: 60"},
        // Not the system's roots instead, which could vouch for a server the bundle does not.
        {"a missing bundle", missing, "3|3|ErrorInternal: Can't load CA certificates from file: '" + missing + "'"},
    };
    StartServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_.rootCABundlePath = c.bundle;
        StartBackend();
        const std::string outcome = UploadOutcome(QuarantineForUpload(NewFile("sample.bin")));
        EXPECT_EQ(outcome.compare(0, c.outcome.size(), c.outcome), 0) << outcome;
        EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
        Stop();
    }
    EXPECT_TRUE(Requests("GET").empty());
}

TEST_F(UploadTest, ArchiveWithoutAClientIdentifierIsNotSent) {
    // A number such as 7 counts as a badly formed entitlement, while an empty string is well
    // formed and is refused for being empty, hence the different details.
    const struct {
        const char* entitlements;
        const char* detail;
    } cases[] = {{"", "ClientID for upload is not ready; Bad format of archive info entitlements"},
                 {R"({"client_id":""})", "ClientID for upload is not ready; Got empty ClientID"},
                 {R"({"client_id":7})", "ClientID for upload is not ready; Bad format of archive info entitlements"}};
    StartServer();
    StartBackend();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entitlements);
        const std::string archive = QuarantineForUpload(NewFile("sample.bin"), c.entitlements);
        const std::string outcome = UploadOutcome(archive);
        const std::string expected = std::string("3|3|ErrorInternal: ") + c.detail;
        EXPECT_EQ(outcome.compare(0, expected.size(), expected), 0) << outcome;
        EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
    }
    // The identifier is checked before the first exchange, so neither a GET nor a POST goes out in
    // any case.
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(UploadTest, UrlIsReportedWithoutItsCredentials) {
    const struct {
        const char* url;
        const char* outcome;  // the start of "state|status|status_message"
    } cases[] = {
        {"https://user:Secret9@[::1/samples/{sha256}", "3|3|ErrorInternal: Got invalid upload URL: https://***@[::1/"},
        // A password with '#', '/' or '?' does not parse: where it ends is not known.
        {"https://user:Pw#Secret9@127.0.0.1/samples/{sha256}",
         "3|3|ErrorInternal: Got invalid upload URL: https://***@127.0.0.1/"},
        {"https://user:Pw?Secret9@127.0.0.1/s", "3|3|ErrorInternal: Got invalid upload URL: https://***@127.0.0.1/s"},
        {" https://user:Pw/Secret9@127.0.0.1/s", "3|3|ErrorInternal: Got invalid upload URL: ***@127.0.0.1/s"},
        // Parses, the rest being the path: what is logged still hides the text up to the '@'.
        {"https://127.0.0.1:1/Secret9@127.0.0.1/s", "3|3|ErrorInternal: Remote server is unreachable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        config_.uploadURL = c.url;
        config_.statusURL = config_.uploadURL;
        StartBackend();
        const std::string outcome = UploadOutcome(QuarantineForUpload(NewFile("sample.bin")));
        EXPECT_EQ(outcome.compare(0, std::string(c.outcome).size(), c.outcome), 0) << outcome;
        EXPECT_EQ(outcome.find("Secret9"), std::string::npos);
        Stop();
    }
    for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(line.find("Secret9"), std::string::npos) << line;
    }
}

TEST_F(UploadTest, UploadConstraintsDecideWhetherASampleIsOffered) {
    // Each variant starts from the enabled constraints and adds one restriction, so a refusal can
    // be traced to that restriction.
    UploadConstraintsConfiguration nativeOnly = EnabledConstraints();
    nativeOnly.require_native_exe = true;
    UploadConstraintsConfiguration limit = EnabledConstraints();
    limit.require_size_limit = true;
    limit.size_limit = 1000;
    // The size limit is inclusive: with a limit of 1000, a sample of 1000 bytes is offered and one
    // of 1001 is refused.
    const struct {
        const char* name;
        UploadConstraintsConfiguration constraints;
        size_t size;
        const char* refusal;  // empty: offered
    } cases[] = {
        {"disabled", UploadConstraintsConfiguration(), 10, "upload not enabled in config"},
        {"text file", nativeOnly, 10, "upload not enabled: given sample is not a native executable"},
        {"at the limit", limit, 1000, ""},
        {"over the limit", limit, 1001, "upload not enabled: given sample size 1001 exceeds allowed limit"},
    };
    StartServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartBackend(c.constraints);
        const std::string archive = QuarantineForUpload(NewFile(std::string(c.name) + ".txt", c.size));
        if (*c.refusal == '\0') {
            EXPECT_EQ(UploadOutcome(archive), kSuccess);
        } else {
            // "(none)" means that the archive has no upload activity: a refused sample is not
            // posted at all, and the reason is looked up in the log.
            EXPECT_EQ(UploadOutcome(archive), "(none)");
            EXPECT_TRUE(LogHas("Upload constraints for '" + std::string(c.name) + ".txt': " + c.refusal));
        }
        EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
        Stop();
    }
    // Of the four cases, only the sample exactly at the limit was sent.
    EXPECT_EQ(Requests("POST").size(), 1u);
}

TEST_F(UploadTest, ArchiveInQuarantineIsUploadedByItsId) {
    StartServer();
    StartBackend();
    PerformRequest request = QuarantineRequest(NewFile("sample.bin"));
    request.entitlements = R"({"client_id":"client-1"})";
    const std::string id = Common::NewUuidAsStringLower();
    ASSERT_EQ(Backend().PostTaskToPerformQuarantine(id, request).status, StatusCode::Success);
    auto completion = std::make_shared<RecordingCompletion>();
    ASSERT_EQ(Backend().LaunchTask(id, completion).status, StatusCode::Success);
    ASSERT_TRUE(completion->WaitCompleted());
    const std::string archive = Database().Value("SELECT archive_id FROM activities WHERE activity_id=" + Quoted(id));
    // A plain quarantine starts no upload, even with a client identifier, so the upload below can
    // come only from the explicit request.
    ASSERT_EQ(UploadOutcome(archive), "(none)");

    std::string upload;
    const StatusResult posted = PostArchiveUpload(Backend(), archive, upload);
    ASSERT_EQ(posted.status, StatusCode::Success) << posted.error.ToCompactString();
    EXPECT_EQ(UploadOutcome(archive), kSuccess);
    // The new activity must name the archive that is already in quarantine, and not one made for
    // the upload.
    EXPECT_EQ(Database().Value("SELECT archive_id FROM activities WHERE activity_id=" + Quoted(upload)), archive);
    const std::vector<std::string> received = FilesIn(dir_ / "received");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(ReadFile(dir_ / ("received/" + received[0])), ReadFile(dir_ / ("data/" + archive + ".zip")));
    EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());

    // These are refused when posted, before a task exists. The last case uses the real archive, so
    // its refusal comes from the constraints alone.
    const struct {
        const char* name;
        std::string archiveID;
        bool enabled;
        StatusCode status;
    } refusals[] = {
        {"not in quarantine", Common::NewUuidAsStringLower(), true, StatusCode::ErrorNoArchive},
        {"not an archive ID", "../" + archive, true, StatusCode::ErrorInternal},
        {"uploads disabled", archive, false, StatusCode::ErrorNotAllowed},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        UploadConstraintsConfiguration constraints;
        constraints.enabled = refusal.enabled;
        // Applied to the running backend, so the cases need no restart.
        Backend().UpdateUploadConstraints(constraints);
        EXPECT_EQ(PostArchiveUpload(Backend(), refusal.archiveID, upload).status, refusal.status);
        EXPECT_TRUE(FilesIn(config_.uploadsCachePath).empty());
    }
    // Still the one POST of the successful upload; the refusals added none.
    EXPECT_EQ(Requests("POST").size(), 1u);
}

}  // namespace
}  // namespace Quarantine::Testing
