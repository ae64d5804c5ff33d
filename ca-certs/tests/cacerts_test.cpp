/*
 * Runs the certificate readers on PEM bundles put together from certificates generated once for
 * the suite. Each test works in its own temporary directory and compares the result with the DER
 * files of the same certificates, or the error's compact text with an expected prefix. The test of
 * the system file changes SSL_CERT_FILE for one scope at a time, so the earlier value returns
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include "ca-certs/ca_certs.h"
#include "common/error.h"
#include "test_certificates.h"
#include "testsupport/files.h"
#include "testsupport/temp_dir.h"

namespace {

using TestSupport::ReadFile;
using TestSupport::WriteFile;

class CaCertsTest : public ::testing::Test {
protected:
    // Making the certificates spawns a process, so it is done once; the tests only read the files
    // and can share them.
    static void SetUpTestSuite() { certs_ = std::make_unique<TestSupport::TestCertificates>(); }
    static void TearDownTestSuite() { certs_.reset(); }

    static std::string Pem(const std::string& name) { return ReadFile(*certs_ / (name + ".pem")); }
    static Common::SizedBuffer Der(const std::string& name) {
        const std::string der = ReadFile(*certs_ / (name + ".der"));
        return Common::SizedBuffer(der.size(), der.data());
    }
    // Every call writes the same path, so a bundle has to be read before the next one is made.
    std::string Bundle(const std::string& content) {
        const std::string path = dir_ / "bundle.pem";
        WriteFile(path, content);
        return path;
    }

    static std::unique_ptr<TestSupport::TestCertificates> certs_;
    TestSupport::TempDir dir_;
};

std::unique_ptr<TestSupport::TestCertificates> CaCertsTest::certs_;

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied, because the pointer from getenv may no longer be valid after setenv or
            // unsetenv.
            old_ = old;
        }
        // A null value removes the variable for the scope, which differs from setting it to "".
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnvironment() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Not copied: the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(CaCertsTest, EveryCertificateOfAFileComesBackAsDerInFileOrder) {
    // The repeated "ca" must come back twice, since duplicates are not merged.
    const std::string path = Bundle("a comment before\n" + Pem("ca") + "# between\n" + Pem("other-ca") +
                                    Pem("ca") + "trailing text\n");
    const Http::CertificateList list = Http::EnumCACertificatesInFile(path);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], Der("ca"));
    EXPECT_EQ(list[1], Der("other-ca"));
    EXPECT_EQ(list[2], Der("ca"));
}

TEST_F(CaCertsTest, AFileWithoutGoodCertificatesFailsWithTheOuterAndTheInnerMessage) {
    const std::string ca = Pem("ca");
    std::string corrupt = ca;
    // '*' is outside the base64 alphabet, so the block is still found but cannot be decoded.
    corrupt[ca.size() / 2] = '*';
    const std::string key = ReadFile(*certs_ / "server.key");
    // The last case begins with a good certificate and must throw all the same.
    const struct {
        const char* name;
        std::string content;
        const char* inner;
    } cases[] = {
        {"empty file", "", "SSL: "},
        {"text only", "no certificate here\n", "SSL: "},
        {"a private key only", key, "SSL: "},
        {"a corrupt certificate", corrupt, "SSL: "},
        {"a good certificate and a cut one", ca + ca.substr(0, ca.size() / 2), "SSL: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Bundle(c.content);
        try {
            Http::EnumCACertificatesInFile(path);
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& e) {
            const std::string outer = "Can't load CA certificates from file: '" + path + "'; ";
            const std::string text = e.ToCompactString();
            // rfind from position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(text.rfind(outer + c.inner, 0), 0u) << text;
            // 5 is the length of "SSL: ", so at least one character must follow it.
            EXPECT_GT(text.size(), outer.size() + 5) << "OpenSSL's text is missing";
        }
    }
}

TEST_F(CaCertsTest, AMissingFileFailsWithTheReadError) {
    const std::string path = dir_ / "missing.pem";
    try {
        Http::EnumCACertificatesInFile(path);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& e) {
        const std::string text = e.ToCompactString();
        EXPECT_EQ(text.rfind("Can't load CA certificates from file: '" + path + "'; ", 0), 0u) << text;
        // errno 2 is ENOENT, which shows that the cause came from reading the file and not from
        // OpenSSL.
        EXPECT_NE(text.find("errno 2"), std::string::npos) << text;
    }
}

TEST_F(CaCertsTest, SystemCertificatesComeFromSslCertFileElseOpenSslsDefault) {
    const std::string path = Bundle(Pem("other-ca") + Pem("ca"));
    {
        ScopedEnvironment environment("SSL_CERT_FILE", path.c_str());
        EXPECT_EQ(Http::SystemCACertificatesFile(), path);
        const Http::CertificateList list = Http::EnumSystemCACertificates();
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0], Der("other-ca"));
        EXPECT_EQ(list[1], Der("ca"));
    }
    {
        const std::string missing = dir_ / "missing.pem";
        ScopedEnvironment environment("SSL_CERT_FILE", missing.c_str());
        // The same path given to EnumCACertificatesInFile would throw.
        EXPECT_TRUE(Http::EnumSystemCACertificates().empty());
    }
    {
        // A variable that is set but empty counts as unset. Only the path is compared, because the
        // default file need not exist on the machine running the test.
        ScopedEnvironment environment("SSL_CERT_FILE", "");
        EXPECT_EQ(Http::SystemCACertificatesFile(), X509_get_default_cert_file());
    }
}

}  // namespace
