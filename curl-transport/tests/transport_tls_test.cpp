/*
 * Checks which root certificates a client trusts, by making real requests to HTTPS servers whose
 * certificates come from one generated set. The servers and certificates are shared by the whole
 * suite, while the temporary directory and the logs are new for each test. A client loads its
 * roots when it is created, so a bad bundle shows up there as an exception, while a server that is
 * not vouched for shows up later as the completion's libcurl code. Two logs are kept apart: the
 * general one tells where the roots came from and how many the source held, the debug one how many
 * a connection really used.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ca-certs/ca_certs.h"
#include "common/error.h"
#include "curl-transport/transport_client.h"
#include "test_certificates.h"
#include "test_server.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"
#include "transport_test_support.h"

namespace {

using CurlTransport::LOG_DEBUG;
using CurlTransport::LOG_ERROR;
using CurlTransport::LOG_INFO;
using CurlTransport::LOG_WARNING;
using TransportTest::RecordingDownload;
using TransportTest::RecordingUpload;
using TransportTest::Url;

constexpr int32_t kSslPeerFailed = 60;  // CURLE_PEER_FAILED_VERIFICATION

// One HTTPS server per certificate: the test CA's for 127.0.0.1, the test CA's for another
// host name, and the untrusted CA's for 127.0.0.1.
class TransportTlsTest : public ::testing::Test {
protected:
    // Runs once before the first test. The certificates come first because each server is built
    // from them.
    static void SetUpTestSuite() {
        TransportTest::InitCurlOnce();
        certs_ = std::make_unique<TestSupport::TestCertificates>();
        trusted_ = std::make_unique<TestSupport::TestServer>(*certs_, "server");
        otherHost_ = std::make_unique<TestSupport::TestServer>(*certs_, "other-host");
        untrusted_ = std::make_unique<TestSupport::TestServer>(*certs_, "untrusted-server");
    }
    static void TearDownTestSuite() {
        // The servers go before the certificates they were built from. The pointers are static, so
        // without these resets they would live until the process ends.
        trusted_.reset();
        otherHost_.reset();
        untrusted_.reset();
        certs_.reset();
    }

    // A download from `server` with `bundle` as the configured CA bundle path.
    CurlTransport::RequestCompletion Download(const std::string& bundle, const TestSupport::TestServer& server,
                                              const std::string& pathAndQuery = "/status") {
        CurlTransport::TransportOptions options;
        options.caBundlePath = bundle;
        auto client = CurlTransport::CreateTransportClient(options, nullptr, log_.Callback(), debug_.Callback());
        RecordingDownload download;
        client->AddDownloadJob("[tls] ", Url(server.Url(pathAndQuery)), download);
        // The job holds a reference to the local `download`, so it has to run to its end here,
        // before the completion is read and the function returns.
        client->PerformAll();
        // Failed transfers must complete too, and no job may complete twice; the refused
        // connections below rely on this as much as the good ones.
        EXPECT_EQ(download.Completions(), 1);
        return download.Completion();
    }
    std::string Bundle(const std::string& content) {
        // The name is fixed, so a test has one bundle at a time: a second call puts its content in
        // place of the first.
        const std::string path = dir_ / "bundle.pem";
        TestSupport::WriteFile(path, content);
        return path;
    }
    static std::string Pem(const std::string& name) { return TestSupport::ReadFile(*certs_ / (name + ".pem")); }

    static std::unique_ptr<TestSupport::TestCertificates> certs_;
    static std::unique_ptr<TestSupport::TestServer> trusted_;
    static std::unique_ptr<TestSupport::TestServer> otherHost_;
    static std::unique_ptr<TestSupport::TestServer> untrusted_;
    // Not static: googletest builds a new fixture object for each test, so lines logged by one
    // test cannot satisfy the checks of another.
    TestSupport::TempDir dir_;
    TransportTest::LogLines log_;
    TransportTest::LogLines debug_;
};

std::unique_ptr<TestSupport::TestCertificates> TransportTlsTest::certs_;
std::unique_ptr<TestSupport::TestServer> TransportTlsTest::trusted_;
std::unique_ptr<TestSupport::TestServer> TransportTlsTest::otherHost_;
std::unique_ptr<TestSupport::TestServer> TransportTlsTest::untrusted_;

TEST_F(TransportTlsTest, TheTestCaAsTheBundleIsTrustedAndAlone) {
    const std::string bundle = *certs_ / "ca.pem";
    const CurlTransport::RequestCompletion completion = Download(bundle, *trusted_);
    EXPECT_EQ(completion.curlCode, 0) << completion.message;
    EXPECT_EQ(completion.httpStatus, 200);
    EXPECT_TRUE(log_.Has(LOG_INFO,
                         "Using static bundle with Root CA certificates '" + bundle + "': 1 certificate(s) total"))
        << log_.Dump();
    // libcurl's own CA file would have put the system's roots there as well.
    EXPECT_TRUE(debug_.Has(LOG_DEBUG, "[tls] Verifying the server against 1 trusted certificate(s)")) << debug_.Dump();
}

TEST_F(TransportTlsTest, AnUploadOverHttpsWorksWithoutTheUnencryptedWarning) {
    CurlTransport::TransportOptions options;
    options.caBundlePath = *certs_ / "ca.pem";
    auto client = CurlTransport::CreateTransportClient(options, nullptr, log_.Callback(), debug_.Callback());
    const std::string bytes = TestSupport::PseudoRandomBytes(50000);
    RecordingUpload upload(bytes);
    // The query carries the wanted status and the digest of the body, so the server has what it
    // needs to compare the bytes that arrive with those that were sent.
    client->AddUploadJob("", Url(trusted_->Url("/u?post_status=204&expect_sha256=" + TransportTest::Sha256Hex(bytes))),
                         upload);
    client->PerformAll();
    EXPECT_EQ(upload.Completion().httpStatus, 204) << upload.Completion().message;
    EXPECT_FALSE(log_.Has(LOG_WARNING, "Upload URL is not https"));
}

TEST_F(TransportTlsTest, ServersThatTheTrustedRootsDoNotVouchForAreRefused) {
    const std::string testCa = *certs_ / "ca.pem";
    const std::string otherCa = *certs_ / "other-ca.pem";
    // Each row breaks one link: the root is absent from the bundle or the system's roots, or the
    // root is right and the host name is not.
    const struct {
        const char* name;
        std::string bundle;
        const TestSupport::TestServer* server;
    } cases[] = {
        {"the system's roots only", "", trusted_.get()},
        {"a certificate for another host name", testCa, otherHost_.get()},
        {"a server of another CA", testCa, untrusted_.get()},
        {"another CA as the bundle", otherCa, trusted_.get()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CurlTransport::RequestCompletion completion = Download(c.bundle, *c.server);
        EXPECT_EQ(completion.curlCode, kSslPeerFailed) << completion.message;
        // The handshake fails before an HTTP response exists, so the status keeps 0.
        EXPECT_EQ(completion.httpStatus, 0);
        // Trying again would meet the same certificate, so this code must stay outside the
        // retriable ones.
        EXPECT_FALSE(CurlTransport::IsRetriableNetworkError(completion.curlCode));
        EXPECT_NE(completion.message, "");
    }
}

TEST_F(TransportTlsTest, OnlyAnEmptyBundlePathMeansTheSystemRoots) {
    TransportTest::LogLines log;
    // Creating the client is enough to load the roots and log their source; no request is made.
    auto client = CurlTransport::CreateTransportClient({0, 0, 0, ""}, nullptr, log.Callback(), nullptr);
    EXPECT_TRUE(log.Has(LOG_ERROR, "File with static Root CA certificates bundle not specified in config"));
    EXPECT_TRUE(log.Has(LOG_WARNING, "Using OS default Root CA certificates: " +
                                         std::to_string(Http::EnumSystemCACertificates().size()) +
                                         " certificate(s) total"))
        << log.Dump();
}

TEST_F(TransportTlsTest, AConfiguredBundleThatCannotBeReadWholeIsAnErrorNotTheSystemRoots) {
    const std::string missing = dir_ / "missing.pem";
    const std::string ca = Pem("ca");
    // Half of the text loses the END line, so the bundle starts with a good certificate and breaks
    // off inside the second.
    const std::string cut = ca.substr(0, ca.size() / 2);
    const struct {
        const char* name;
        std::string content;  // written as the bundle unless empty
        std::string path;
        std::string cause;
    } cases[] = {
        {"missing", "", missing, ""},
        {"a directory", "", dir_.Path(), ""},
        {"no certificate in it", "no certificate\n", "", "SSL: "},
        {"a good certificate, then one cut short", Pem("other-ca") + cut, "", "SSL: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first two rows name a path that cannot be read as a file; the others are written to
        // the bundle first.
        const std::string path = c.content.empty() ? c.path : Bundle(c.content);
        TransportTest::LogLines log;
        try {
            CurlTransport::CreateTransportClient({0, 0, 0, path}, nullptr, log.Callback(), nullptr);
            // Reached only when creation did not throw, which would mean that a broken bundle was
            // accepted.
            ADD_FAILURE() << "a client was made";
        } catch (const Common::Error& error) {
            const std::string text = error.ToCompactString();
            // rfind with position 0 tests for a prefix, so the text after `cause` is left open.
            // For the first two rows `cause` is empty and the reason given by the system may be
            // worded in any way.
            EXPECT_EQ(text.rfind("Can't load CA certificates from file: '" + path + "'; " + c.cause, 0), 0u) << text;
        }
        // Falling back to the system's roots would quietly widen the trust that the configuration
        // asked for.
        EXPECT_FALSE(log.Has(LOG_WARNING, "Using OS default Root CA certificates")) << log.Dump();
    }
}

TEST_F(TransportTlsTest, ACertificateTwiceInTheBundleIsNoError) {
    // Three certificates are in the file but two are distinct, which is why the general log below
    // says 3 and the connection's log says 2.
    const std::string bundle = Bundle(Pem("other-ca") + Pem("ca") + Pem("ca"));
    const CurlTransport::RequestCompletion completion = Download(bundle, *trusted_);
    EXPECT_EQ(completion.curlCode, 0) << completion.message;
    EXPECT_EQ(completion.httpStatus, 200);
    EXPECT_TRUE(log_.Has(LOG_INFO, "': 3 certificate(s) total")) << log_.Dump();
    EXPECT_TRUE(debug_.Has(LOG_DEBUG, "[tls] Verifying the server against 2 trusted certificate(s)")) << debug_.Dump();
}

TEST_F(TransportTlsTest, AnEmptyListOfRootsFailsTheConnectionWithTheCallbacksCode) {
    // The system's roots are read from $SSL_CERT_FILE: a file without certificates gives none.
    const std::string empty = Bundle("");
    const char* old = std::getenv("SSL_CERT_FILE");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("SSL_CERT_FILE", empty.c_str(), 1);
    const CurlTransport::RequestCompletion completion = Download("", *trusted_);
    // Puts the variable back for the tests that follow in this process. One that was not set is
    // removed, since an empty value would not be the same as none.
    old ? setenv("SSL_CERT_FILE", saved.c_str(), 1) : unsetenv("SSL_CERT_FILE");
    // Not the 60 of a refused certificate: with no roots at all the connection is given up by the
    // client's own callback.
    EXPECT_EQ(completion.curlCode, 42);  // CURLE_ABORTED_BY_CALLBACK
    EXPECT_TRUE(log_.Has(LOG_ERROR, "[tls] CA certifcates list is empty")) << log_.Dump();
    EXPECT_TRUE(log_.Has(LOG_WARNING, "Using OS default Root CA certificates: 0 certificate(s) total"));
}

}  // namespace
