#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "curl-transport/transport_client.h"
#include "test_server.h"
#include "testsupport/files.h"
#include "transport_test_support.h"

namespace {

using CurlTransport::LOG_DEBUG;
using CurlTransport::LOG_ERROR;
using CurlTransport::LOG_INFO;
using CurlTransport::LOG_WARNING;
using CurlTransport::TransportOptions;
using TransportTest::RecordingDownload;
using TransportTest::RecordingUpload;
using TransportTest::Url;

class TransportClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TransportTest::InitCurlOnce();
        server_ = std::make_unique<TestSupport::TestServer>();
    }
    static void TearDownTestSuite() { server_.reset(); }

    std::unique_ptr<CurlTransport::TransportClient> Client(TransportOptions options = {},
                                                           CurlTransport::CancelCheck cancel = nullptr) {
        return CurlTransport::CreateTransportClient(options, std::move(cancel), log_.Callback(),
                                                    debug_.Callback());
    }
    static std::string At(const std::string& pathAndQuery) { return server_->Url(pathAndQuery); }

    static std::unique_ptr<TestSupport::TestServer> server_;
    TransportTest::LogLines log_;
    TransportTest::LogLines debug_;
};

std::unique_ptr<TestSupport::TestServer> TransportClientTest::server_;

// A port on 127.0.0.1 that refuses connections for as long as the object lives: bound, never
// listening, so no other process can take it meanwhile.
class ClosedPort {
public:
    ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "cannot bind a port";
        }
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { close(fd_); }
    std::string Url(const std::string& userInfo = "") const {
        return "http://" + userInfo + "127.0.0.1:" + std::to_string(port_) + "/x";
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

TEST_F(TransportClientTest, StatusQueryThenUploadOnOneClient) {
    const std::string bytes = TestSupport::PseudoRandomBytes(300 * 1024);
    const std::string url = At("/sample?id=1&expect_sha256=" + TransportTest::Sha256Hex(bytes));
    auto client = Client();

    RecordingDownload status;
    client->AddDownloadJob("[status a] ", Url(url), status);
    client->PerformAll();
    ASSERT_EQ(status.Completions(), 1);
    EXPECT_EQ(status.Completion().curlCode, 0);
    EXPECT_EQ(status.Completion().httpStatus, 200);
    EXPECT_FALSE(status.Completion().cancelled);
    EXPECT_FALSE(status.Completion().noContentAccepted);
    EXPECT_EQ(status.Completion().message, "");
    EXPECT_EQ(status.Body(), "{\"exists\":false}");
    EXPECT_EQ(status.Opens(), 1);

    RecordingUpload upload(bytes);
    client->AddUploadJob("[upload a] ", Url(url), upload);
    client->PerformAll();
    ASSERT_EQ(upload.Completions(), 1);
    EXPECT_EQ(upload.Completion().curlCode, 0);
    EXPECT_EQ(upload.Completion().httpStatus, 200) << upload.Completion().message;
    EXPECT_TRUE(upload.Completion().noContentAccepted);

    const std::vector<std::string> requests = server_->Requests();
    ASSERT_GE(requests.size(), 2u);
    const std::string& post = requests.back();
    EXPECT_NE(post.find("\"method\":\"POST\""), std::string::npos) << post;
    EXPECT_NE(post.find("\"form_name\":\"files\""), std::string::npos) << post;
    EXPECT_NE(post.find("\"file_name\":\"data.zip\""), std::string::npos) << post;
    EXPECT_NE(post.find("\"size\":" + std::to_string(bytes.size())), std::string::npos) << post;
    EXPECT_EQ(post.find("\"Expect\""), std::string::npos) << "the 100-continue handshake was not suppressed";

    EXPECT_TRUE(log_.Has(LOG_INFO, "[status a] URL to query: " + url)) << log_.Dump();
    EXPECT_TRUE(log_.Has(LOG_INFO, "[status a] Transfer for URL " + url + " completed successfully"));
    EXPECT_TRUE(log_.Has(LOG_INFO, "[upload a] URL to upload: " + url));
    EXPECT_TRUE(log_.Has(LOG_INFO, "[upload a] Request for URL " + url + " completed successfully"));
}

TEST_F(TransportClientTest, TheServerRefusesAPartWithAnotherFieldOrFileName) {
    auto client = Client();
    RecordingUpload field(std::make_shared<TransportTest::StringStream>("x"), "file", "data.zip");
    RecordingUpload name(std::make_shared<TransportTest::StringStream>("x"), "files", "other.zip");
    client->AddUploadJob("", Url(At("/u")), field);
    client->AddUploadJob("", Url(At("/u")), name);
    client->PerformAll();
    EXPECT_EQ(field.Completion().httpStatus, 400);
    EXPECT_EQ(field.Completion().message, "unexpected form field name 'file'");
    EXPECT_EQ(name.Completion().httpStatus, 400);
    EXPECT_EQ(name.Completion().message, "unexpected file name 'other.zip'");
}

TEST_F(TransportClientTest, AnswersReachTheHandlersWithStatusAndMessage) {
    const struct {
        const char* query;
        int32_t status;
        const char* message;
        bool uploadSucceeds;
        bool downloadSucceeds;
    } cases[] = {
        {"status=200&body=fine&type=text/plain", 200, "", true, true},
        {"status=200&body=", 200, "", true, true},
        {"status=204", 204, "", true, false},
        // No body: the status is read when the transfer ends.
        {"status=404&body=", 404, "", false, false},
        {"status=404&body=no%20such%20sample%0A&type=text/plain", 404, "no such sample", false, false},
        {"status=500&body=internal%20trouble&type=text/plain;charset=utf-8", 500, "internal trouble", false, false},
        // An HTML error page is not collected; the type is compared exactly.
        {"status=500&body=%3Chtml%3Eoops%3C/html%3E&type=text/html;%20charset=utf-8", 500, "", false, false},
        {"status=500&body=oops&type=TEXT/HTML", 500, "oops", false, false},
        {"status=503&body=later", 503, "later", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const std::string url = At(std::string("/answer?") + c.query);
        auto client = Client();
        RecordingUpload upload("sample");
        RecordingDownload download;
        client->AddUploadJob("[up] ", Url(url), upload);
        client->AddDownloadJob("[down] ", Url(url), download);
        client->PerformAll();

        ASSERT_EQ(upload.Completions(), 1);
        ASSERT_EQ(download.Completions(), 1);
        for (const auto* completion : {&upload.Completion(), &download.Completion()}) {
            EXPECT_EQ(completion->curlCode, 0);
            EXPECT_EQ(completion->httpStatus, c.status);
            EXPECT_FALSE(completion->cancelled);
        }
        EXPECT_EQ(upload.Completion().message, c.uploadSucceeds ? "" : c.message);
        EXPECT_EQ(download.Completion().message, c.downloadSucceeds ? "" : c.message);
        EXPECT_EQ(download.Opens(), c.downloadSucceeds && download.Body().size() > 0 ? 1 : 0);

        const std::string failed = " failed with HTTP code " + std::to_string(c.status);
        EXPECT_EQ(log_.Has(LOG_ERROR, "[up] Request for URL " + url + failed), !c.uploadSucceeds) << log_.Dump();
        EXPECT_EQ(log_.Has(LOG_ERROR, "[down] Transfer for URL " + url + failed), !c.downloadSucceeds);
    }
}

TEST_F(TransportClientTest, AnErrorBodyIsCutAndMadePrintable) {
    // 4000 bytes of "x", an escape character and a line feed.
    auto client = Client();
    RecordingDownload download;
    client->AddDownloadJob("", Url(At("/e?status=500&body=xx%1B%0A&repeat=1000")), download);
    client->PerformAll();
    const std::string& message = download.Completion().message;
    EXPECT_EQ(download.Completion().httpStatus, 500);
    EXPECT_LE(message.size(), CurlTransport::MAX_ERROR_TEXT_SIZE + 3);
    EXPECT_GT(message.size(), CurlTransport::MAX_ERROR_TEXT_SIZE - 4);
    EXPECT_EQ(message.substr(0, 4), "xx  ");
    EXPECT_EQ(message.substr(message.size() - 3), "...");
    for (const char c : message) {
        ASSERT_GE(static_cast<unsigned char>(c), 0x20) << "a control character was kept";
    }
}

// A port on 127.0.0.1 whose connections the kernel completes but nobody ever accepts: what a
// client sends lies unread and no answer ever comes, not even a TLS handshake.
class SilentPort {
public:
    SilentPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "cannot listen on a port";
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentPort() { close(fd_); }
    std::string Url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/x";
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

TEST_F(TransportClientTest, ATransferThatStallsFailsWithoutAnyTimeOut) {
    const SilentPort silent;
    const struct {
        const char* name;
        bool upload;
        std::string url;
    } cases[] = {
        {"no answer to a query", false, At("/never?stall=1")},
        // Bytes came, but then no more: the watch counts from the job's start, so what arrived
        // first does not keep a stopped transfer alive (the rate itself is StallWatch's test).
        {"an answer that stops after a few bytes", false, At("/slow?partial=20&body=" + std::string(400, 'x'))},
        {"an upload nobody reads", true, At("/never?stall=1")},
        {"an answer that stops halfway", false, At("/slow?partial=200&body=" + std::string(400, 'x'))},
        {"no connection taken", false, silent.Url("http")},
        {"no TLS handshake", false, silent.Url("https")},
    };
    TransportOptions options;
    options.stallSpeed = 100;
    options.stallTime = 1;
    // Not the limit under test: it only makes a missed stall fail the test rather than hang it.
    options.transferTimeout = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportTest::LogLines log;
        auto client = CurlTransport::CreateTransportClient(options, nullptr, log.Callback(), nullptr);
        RecordingDownload download;
        // More than the socket buffers of both ends hold.
        RecordingUpload upload(std::make_shared<TransportTest::PatternStream>(256 << 20));
        if (c.upload) {
            client->AddUploadJob("", Url(c.url), upload);
        } else {
            client->AddDownloadJob("", Url(c.url), download);
        }
        client->PerformAll();
        const CurlTransport::RequestCompletion& completion = c.upload ? upload.Completion() : download.Completion();
        EXPECT_EQ(completion.curlCode, 28);  // CURLE_OPERATION_TIMEDOUT
        EXPECT_EQ(completion.httpStatus, 0);
        EXPECT_EQ(completion.message, "Transfer stalled: less than 100 byte(s) per second for 1 second(s)");
        EXPECT_TRUE(log.Has(LOG_ERROR, "failed with curl code 28: Transfer stalled")) << log.Dump();
    }
}

TEST_F(TransportClientTest, ADownloadLargerThanTheLimitFails) {
    TransportOptions limited;
    limited.downloadSizeLimit = 1000;
    TransportOptions unlimited;
    unlimited.downloadSizeLimit = 0;
    const std::string url = At("/big?body=0123456789&repeat=10000");

    RecordingDownload cut;
    auto client = Client(limited);
    client->AddDownloadJob("", Url(url), cut);
    client->PerformAll();
    EXPECT_EQ(cut.Completion().curlCode, 23);  // CURLE_WRITE_ERROR
    EXPECT_EQ(cut.Completion().message, "Response body is larger than 1000 bytes");
    EXPECT_LE(cut.Body().size(), 1000u);

    RecordingDownload whole;
    client = Client(unlimited);
    client->AddDownloadJob("", Url(url), whole);
    client->PerformAll();
    EXPECT_EQ(whole.Completion().httpStatus, 200);
    EXPECT_EQ(whole.Body().size(), 100000u);
}

TEST_F(TransportClientTest, AServerThatNeverAnswersEndsWithTheTransferTimeOut) {
    TransportOptions options;
    options.connectTimeout = 5;
    options.transferTimeout = 1;
    auto client = Client(options);
    RecordingDownload download;
    RecordingUpload upload("x");
    client->AddDownloadJob("", Url(At("/never?stall=1")), download);
    client->AddUploadJob("", Url(At("/never?stall=1")), upload);
    client->PerformAll();
    for (const auto* completion : {&download.Completion(), &upload.Completion()}) {
        EXPECT_EQ(completion->curlCode, 28);  // CURLE_OPERATION_TIMEDOUT
        EXPECT_EQ(completion->httpStatus, 0);
        EXPECT_TRUE(CurlTransport::IsRetriableNetworkError(completion->curlCode));
        EXPECT_NE(completion->message, "");
    }
    EXPECT_EQ(log_.Count(LOG_ERROR, "failed with curl code 28: "), 2u) << log_.Dump();
}

TEST_F(TransportClientTest, APortNobodyListensOnIsARetriableNetworkError) {
    const ClosedPort closed;
    auto client = Client();
    RecordingDownload download;
    RecordingUpload upload("x");
    client->AddDownloadJob("", Url(closed.Url()), download);
    client->AddUploadJob("", Url(closed.Url()), upload);
    client->PerformAll();
    for (const auto* completion : {&download.Completion(), &upload.Completion()}) {
        EXPECT_EQ(completion->curlCode, 7);  // CURLE_COULDNT_CONNECT
        EXPECT_EQ(completion->httpStatus, 0);
        EXPECT_TRUE(CurlTransport::IsRetriableNetworkError(completion->curlCode));
        EXPECT_NE(completion->message, "");
    }
}

TEST_F(TransportClientTest, SeveralJobsRunInOnePerformAllWhateverTheParallelLimit) {
    for (const uint32_t limit : {0u, 1u, 2u}) {
        SCOPED_TRACE("parallel limit " + std::to_string(limit));
        TransportOptions options;
        options.parallelLimit = limit;
        auto client = Client(options);
        std::vector<std::unique_ptr<RecordingDownload>> downloads;
        std::vector<std::unique_ptr<RecordingUpload>> uploads;
        for (int i = 0; i < 4; ++i) {
            downloads.push_back(std::make_unique<RecordingDownload>());
            client->AddDownloadJob("", Url(At("/d?delay=0.1&body=" + std::to_string(i))), *downloads.back());
            uploads.push_back(std::make_unique<RecordingUpload>(std::to_string(i)));
            client->AddUploadJob("", Url(At("/u?post_status=" + std::to_string(i % 2 ? 204 : 200))),
                                 *uploads.back());
        }
        client->PerformAll();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(downloads[i]->Completions(), 1);
            EXPECT_EQ(downloads[i]->Completion().httpStatus, 200);
            EXPECT_EQ(downloads[i]->Body(), std::to_string(i));
            EXPECT_EQ(uploads[i]->Completions(), 1);
            EXPECT_EQ(uploads[i]->Completion().httpStatus, i % 2 ? 204 : 200);
        }
    }
}

TEST_F(TransportClientTest, ACancelCheckThatSaysStopCompletesRunningThenPendingJobs) {
    TransportOptions options;
    options.parallelLimit = 2;
    std::vector<std::string> order;
    struct Download : RecordingDownload {
        Download(std::vector<std::string>& order, std::string name) : order_(order), name_(std::move(name)) {}
        void Completed(const CurlTransport::RequestCompletion& completion) override {
            RecordingDownload::Completed(completion);
            order_.push_back(name_);
        }
        std::vector<std::string>& order_;
        std::string name_;
    };
    std::vector<std::unique_ptr<Download>> jobs;
    auto client = Client(options, [] { return true; });
    for (const char* name : {"a", "b", "c", "d"}) {
        jobs.push_back(std::make_unique<Download>(order, name));
        client->AddDownloadJob(std::string("[") + name + "] ", Url(At("/slow?stall=1")), *jobs.back());
    }
    client->PerformAll();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
    for (const auto& job : jobs) {
        EXPECT_EQ(job->Completions(), 1);
        EXPECT_TRUE(job->Completion().cancelled);
        EXPECT_EQ(job->Completion().curlCode, 0);
        EXPECT_EQ(job->Completion().httpStatus, 0);
        EXPECT_EQ(job->Completion().message, "");
        EXPECT_TRUE(log_.Has(LOG_WARNING, "[" + job->name_ + "] Transfer for URL " + At("/slow?stall=1") +
                                              " has been cancelled"));
    }
}

TEST_F(TransportClientTest, CredentialsOfAUrlNeverReachALogLineOrAMessage) {
    const ClosedPort closed;
    const std::string withCredentials =
        "http://user:secret@127.0.0.1:" + std::to_string(server_->Port()) + "/auth?status=500&body=no";
    auto client = Client();
    RecordingDownload download;
    RecordingUpload upload("x");
    RecordingDownload refused;
    client->AddDownloadJob("[d] ", Url(withCredentials), download);
    client->AddUploadJob("[u] ", Url(withCredentials), upload);
    client->AddDownloadJob("[r] ", Url(closed.Url("user:secret@")), refused);
    client->PerformAll();

    ASSERT_EQ(download.Completion().httpStatus, 500);
    EXPECT_NE(server_->Requests().back().find("Basic dXNlcjpzZWNyZXQ="), std::string::npos)
        << "the credentials were not sent";
    const std::string redacted = "http://***@127.0.0.1:" + std::to_string(server_->Port()) + "/auth";
    EXPECT_TRUE(log_.Has(LOG_INFO, "[d] URL to query: " + redacted)) << log_.Dump();
    EXPECT_TRUE(log_.Has(LOG_ERROR, "[u] Request for URL " + redacted));
    EXPECT_TRUE(debug_.Has(LOG_DEBUG, "[d] => Send header: Authorization: ***")) << debug_.Dump();

    for (const auto* lines : {&log_, &debug_}) {
        for (const auto& [level, line] : lines->Lines()) {
            SCOPED_TRACE(line);
            EXPECT_EQ(line.find("secret"), std::string::npos);
            EXPECT_EQ(line.find("dXNlcjpzZWNyZXQ"), std::string::npos);
            EXPECT_EQ(line.find("user:"), std::string::npos);
            EXPECT_TRUE(line.rfind("[d] ", 0) == 0 || line.rfind("[u] ", 0) == 0 || line.rfind("[r] ", 0) == 0 ||
                        level != LOG_DEBUG);
        }
    }
    for (const auto* completion : {&download.Completion(), &upload.Completion(), &refused.Completion()}) {
        EXPECT_EQ(completion->message.find("secret"), std::string::npos) << completion->message;
    }
}

TEST_F(TransportClientTest, DebugLinesCarryTheirKindAndNoTrailingSeparators) {
    auto client = Client();
    RecordingDownload download;
    client->AddDownloadJob("[d] ", Url(At("/debug")), download);
    client->PerformAll();
    EXPECT_TRUE(debug_.Has(LOG_DEBUG, "[d] => Send header: GET /debug HTTP/1.1")) << debug_.Dump();
    EXPECT_TRUE(debug_.Has(LOG_DEBUG, "[d] <= Recv header: HTTP/1.0 200 OK"));
    EXPECT_TRUE(debug_.Has(LOG_DEBUG, "[d] == Info: "));
    for (const auto& [level, line] : debug_.Lines()) {
        SCOPED_TRACE(line);
        EXPECT_EQ(level, LOG_DEBUG);
        const std::string text = line.substr(4);
        EXPECT_TRUE(text.rfind("== Info: ", 0) == 0 || text.rfind("<= Recv header: ", 0) == 0 ||
                    text.rfind("=> Send header: ", 0) == 0);
        EXPECT_EQ(std::string("\t\r\n :").find(line.back()), std::string::npos);
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST_F(TransportClientTest, APlainHttpUploadIsLoggedOnceAsAWarning) {
    auto client = Client();
    RecordingUpload first("1");
    RecordingUpload second("2");
    RecordingDownload query;
    client->AddDownloadJob("[q] ", Url(At("/q")), query);
    client->AddUploadJob("[u1] ", Url(At("/u")), first);
    client->AddUploadJob("[u2] ", Url(At("/u")), second);
    client->PerformAll();
    EXPECT_EQ(first.Completion().httpStatus, 200);
    EXPECT_EQ(second.Completion().httpStatus, 200);
    EXPECT_EQ(log_.Count(LOG_WARNING, "Upload URL is not https"), 1u) << log_.Dump();
    EXPECT_TRUE(log_.Has(LOG_WARNING, "[u1] Upload URL is not https"));
}

TEST_F(TransportClientTest, JobsNeverPerformedAreDroppedWithoutTheirHandlers) {
    for (const uint32_t limit : {0u, 1u}) {
        SCOPED_TRACE("parallel limit " + std::to_string(limit));
        RecordingDownload download;
        RecordingUpload upload("x");
        {
            TransportOptions options;
            options.parallelLimit = limit;
            auto client = Client(options);
            client->AddDownloadJob("", Url(At("/never")), download);
            client->AddUploadJob("", Url(At("/never")), upload);
        }
        EXPECT_EQ(download.Completions(), 0);
        EXPECT_EQ(upload.Completions(), 0);
    }
}

}  // namespace
