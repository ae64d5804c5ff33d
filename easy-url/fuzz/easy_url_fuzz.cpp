#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "easy-url/easy_url.h"

namespace {

// Properties every parse must keep, whatever the input.
void CheckAt(bool condition, int line) {
    if (!condition) {
        fprintf(stderr, "property of line %d does not hold\n", line);
        abort();
    }
}
#define Check(condition) CheckAt((condition), __LINE__)

void CheckResult(const EasyUrl::ParsedUrl& url, const std::string& problem, const EasyUrl::ParseOptions& options) {
    if (url.base.empty()) {
        Check(!problem.empty());
        Check(url.host.empty() && url.fullUrl.empty() && url.scheme == 0 && url.port == 0);
        return;
    }
    Check(problem.empty());
    Check(!url.host.empty());
    Check(url.fullUrl == url.base + url.path);
    // A default "https://" and a port override ":65535" are all that can be added.
    Check(url.fullUrl.size() <= EasyUrl::MAX_URL_LENGTH + 14);
    Check(url.host.find_first_of("/?#@") == std::string::npos);
    Check(url.user.find_first_of("/?#@:") == std::string::npos);
    // What is logged hides the user information, and a path's '@' takes the text before it.
    if (!url.user.empty()) {
        const std::string prefix = url.origin.substr(0, url.origin.size() - url.host.size());
        const std::string redacted = EasyUrl::RedactUrl(url.fullUrl);
        Check(redacted.rfind(prefix + "***@", 0) == 0);
        Check(redacted == prefix + "***" + url.fullUrl.substr(url.fullUrl.rfind('@')) ||
              url.fullUrl.size() > EasyUrl::MAX_URL_LENGTH);
    }
    // What is sent parses again to the same URL, unless a default scheme or port made it too long.
    const size_t prefixLength = url.origin.size() - url.host.size();
    if (url.fullUrl.size() > EasyUrl::MAX_URL_LENGTH ||
        url.base.size() - prefixLength > EasyUrl::MAX_AUTHORITY_LENGTH) {
        return;
    }
    std::string again;
    const EasyUrl::ParsedUrl reparsed = EasyUrl::ParseUrlEx(url.fullUrl, options, "", &again);
    Check(reparsed.fullUrl == url.fullUrl && reparsed.host == url.host && reparsed.scheme == url.scheme &&
          reparsed.port == url.port && reparsed.user == url.user && reparsed.password == url.password);
}

}  // namespace

// The first byte picks the options; the rest up to the first NUL is the URL, anything after it
// the extra path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t flags = data[0];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);
    const std::string extra = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    EasyUrl::ParseOptions options;
    options.defaultPort = flags & 1;
    options.defaultScheme = flags & 2;
    options.scheme = (flags >> 2) & 3;
    options.portOverride = flags & 16 ? 8443 : 0;
    std::string problem;
    CheckResult(EasyUrl::ParseUrlEx(text, options, extra, &problem), problem, options);
    EasyUrl::RedactUrl(input);
    return 0;
}
