#include "easy-url/easy_url.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

namespace {

using EasyUrl::ParsedUrl;
using EasyUrl::ParseOptions;
using EasyUrl::ParseUrlEx;

// The options the upload task parses its URLs with.
const ParseOptions kSystem{true, true, EasyUrl::SCHEME_HTTP, 0};
const ParseOptions kNoDefaults{false, false, EasyUrl::SCHEME_NONE, 0};

struct ValidCase {
    std::string text;
    ParseOptions options;
    std::string extraPath;
    int32_t scheme;
    std::string host;
    uint16_t port;
    std::string path;
    std::string user;
    std::string password;
    std::string origin;
    std::string base;
};

TEST(ParseUrlEx, ValidUrlsAreTakenApartAndRebuilt) {
    const std::vector<ValidCase> cases = {
        // No scheme: http, the standard port in the field only.
        {"host/x", kSystem, "", 1, "host", 80, "/x", "", "", "http://host", "http://host"},
        {"host:8080/x", kSystem, "", 1, "host", 8080, "/x", "", "", "http://host", "http://host:8080"},
        {"https://host/x", kSystem, "", 2, "host", 443, "/x", "", "", "https://host", "https://host"},
        // Schemes in any case, rebuilt in lower case.
        {"HTTPS://Host/x", kSystem, "", 2, "Host", 443, "/x", "", "", "https://Host", "https://Host"},
        {"HtTp://host", kSystem, "", 1, "host", 80, "", "", "", "http://host", "http://host"},
        // Ports: 0 is none, leading zeros, the highest one.
        {"http://host:0/x", kSystem, "", 1, "host", 80, "/x", "", "", "http://host", "http://host"},
        {"http://host:00443/", kSystem, "", 1, "host", 443, "/", "", "", "http://host", "http://host:443"},
        {"http://host:65535", kSystem, "", 1, "host", 65535, "", "", "", "http://host", "http://host:65535"},
        {"http://host:", kSystem, "", 1, "host", 80, "", "", "", "http://host", "http://host"},
        {"https://host/", ParseOptions{true, true, 1, 8443}, "", 2, "host", 8443, "/", "", "", "https://host",
         "https://host:8443"},
        {"https://host/", kNoDefaults, "", 2, "host", 0, "/", "", "", "https://host", "https://host"},
        {"host/", kNoDefaults, "", 0, "host", 0, "/", "", "", "host", "host"},
        {"host/", ParseOptions{true, true, 2, 0}, "", 2, "host", 443, "/", "", "", "https://host", "https://host"},
        // IPv6 literals keep their brackets.
        {"http://[::1]:8080/x", kSystem, "", 1, "[::1]", 8080, "/x", "", "", "http://[::1]", "http://[::1]:8080"},
        {"[fe80::1]/x", kSystem, "", 1, "[fe80::1]", 80, "/x", "", "", "http://[fe80::1]", "http://[fe80::1]"},
        // User information, as written.
        {"https://u:p@host/x", kSystem, "", 2, "host", 443, "/x", "u", "p", "https://host", "https://u:p@host"},
        {"https://u@host:1/x", kSystem, "", 2, "host", 1, "/x", "u", "", "https://host", "https://u@host:1"},
        {"https://u:@host/", kSystem, "", 2, "host", 443, "/", "u", "", "https://host", "https://u@host"},
        // Query and fragment end the authority; an '@' after it stays in the path.
        {"https://host?q=a@b", kSystem, "", 2, "host", 443, "?q=a@b", "", "", "https://host", "https://host"},
        {"https://host#f@evil", kSystem, "", 2, "host", 443, "#f@evil", "", "", "https://host", "https://host"},
        {"https://host/api/x@evil.example/", kSystem, "", 2, "host", 443, "/api/x@evil.example/", "", "",
         "https://host", "https://host"},
        {"https://host/q?id={md5}&c=1", kSystem, "", 2, "host", 443, "/q?id={md5}&c=1", "", "", "https://host",
         "https://host"},
        // Extra paths are normalized.
        {"http://h/a/b", kSystem, "../c", 1, "h", 80, "/a/c", "", "", "http://h", "http://h"},
        {"http://h/a//b/", kSystem, "./c/", 1, "h", 80, "/a/b/./c", "", "", "http://h", "http://h"},
        {"http://h/a", kSystem, "..", 1, "h", 80, "", "", "", "http://h", "http://h"},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.text + " + '" + c.extraPath + "'");
        std::string problem = "unset";
        const ParsedUrl url = ParseUrlEx(c.text, c.options, c.extraPath, &problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.password, c.password);
        EXPECT_EQ(url.origin, c.origin);
        EXPECT_EQ(url.base, c.base);
        EXPECT_EQ(url.fullUrl, c.base + c.path);
    }
}

TEST(ParseUrlEx, UnacceptableTextsGiveTheInvalidResultWithAReason) {
    const std::string longUrl = "https://host/" + std::string(EasyUrl::MAX_URL_LENGTH, 'a');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "URL is empty"},
        {longUrl, "URL is longer than 4096 bytes"},
        {"https://" + std::string(EasyUrl::MAX_AUTHORITY_LENGTH + 1, 'h') + "/", "URL authority is longer than 512 bytes"},
        // Another scheme is never a host name.
        {"ftp://host/x", "URL scheme is not http or https"},
        {"HTTPX://host/x", "URL scheme is not http or https"},
        {"file:///etc/passwd", "URL scheme is not http or https"},
        {"https:/host/x", "URL scheme is not followed by \"//\""},
        {"https://host/a\nb", "URL contains a control character"},
        {"https://ho\tst/", "URL contains a control character"},
        {" https://user:pw@host/", "URL contains a blank"},
        {"https://host/a b", "URL contains a blank"},
        {"u:p@host/x", "URL has user information but no scheme"},
        {"https://:p@host/", "URL has a password but no user"},
        {"http://host:65536/", "URL port is above 65535"},
        {"http://host:99999999999999999999/", "URL port is above 65535"},
        {"http://h/a", "URL path climbs above its root"},
        {"http://", ""},
        {"http://host:80abc", ""},
        {"http://host:abc/", ""},
        {"https://a@b@evil/", ""},
        {"http://[::1/x]", ""},
        {"http://[]/", ""},
    };
    for (const auto& [text, reason] : cases) {
        SCOPED_TRACE(EasyUrl::RedactUrl(text));
        std::string problem;
        const std::string extra = text == "http://h/a" ? "../.." : "";
        const ParsedUrl url = ParseUrlEx(text, kSystem, extra, &problem);
        EXPECT_EQ(url.scheme, 0);
        EXPECT_EQ(url.port, 0);
        EXPECT_TRUE(url.host.empty() && url.path.empty() && url.user.empty() && url.password.empty());
        EXPECT_TRUE(url.origin.empty() && url.base.empty() && url.fullUrl.empty());
        if (reason.empty()) {
            EXPECT_EQ(problem.rfind("URL does not have the form", 0), 0u) << problem;
        } else {
            EXPECT_EQ(problem, reason);
        }
    }
}

// The matcher recurses per character: the longest accepted URL, with the longest authority,
// must parse in a stack well below the 8 MiB that the system's threads get.
TEST(ParseUrlEx, LongestAcceptedUrlParsesOnASmallThreadStack) {
    struct Job {
        std::string text;
        ParsedUrl url;
    } job;
    const std::string authority = "u:" + std::string(EasyUrl::MAX_AUTHORITY_LENGTH - 7, 'p') + "@host";
    job.text = "https://" + authority + "/";
    job.text += std::string(EasyUrl::MAX_URL_LENGTH - job.text.size(), 'a');
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024), 0);
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        Job& job = *static_cast<Job*>(argument);
        job.url = ParseUrlEx(job.text, kSystem, "");
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &job), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(authority.size(), EasyUrl::MAX_AUTHORITY_LENGTH);
    EXPECT_EQ(job.url.fullUrl, job.text);
    EXPECT_EQ(job.url.host, "host");
}

TEST(RedactUrl, CredentialsControlCharactersAndLengthNeverReachTheText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://user:secret@host/x?a=b", "https://***@host/x?a=b"},
        {"HTTPS://user@host:8443/", "HTTPS://***@host:8443/"},
        {"user:secret@host/x", "***@host/x"},
        {"https://a@b@host/", "https://***@host/"},
        // Where the user information ends is not known: up to the last '@' is hidden.
        {"https://user:Pw#Secret9@host/x", "https://***@host/x"},
        {"https://user:Pw/Secret9@host/x", "https://***@host/x"},
        {"https://user:Pw?Secret9@host/x", "https://***@host/x"},
        {"https://user:12/Secret9@host", "https://***@host"},
        {" https://user:Pw#Secret9@host/", "***@host/"},
        {"https://host/api/x@evil.example/", "https://***@evil.example/"},
        {"https://host", "https://host"},
        {"https://host/\r\nInjected: yes", "https://host/??Injected: yes"},
        {"ftp://user:pw@host/", "ftp://***@host/"},
        {"", ""},
    };
    for (const auto& [text, redacted] : cases) {
        SCOPED_TRACE(redacted);
        EXPECT_EQ(EasyUrl::RedactUrl(text), redacted);
    }
    const std::string huge = "https://host/" + std::string(3 * EasyUrl::MAX_URL_LENGTH, 'a');
    const std::string shown = EasyUrl::RedactUrl(huge);
    EXPECT_EQ(shown.size(), EasyUrl::MAX_URL_LENGTH + 3);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
}

}  // namespace
