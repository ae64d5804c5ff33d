#include <cstdint>
#include <cstdlib>
#include <string>

#include "easy-url/easy_url.h"

namespace {

// Properties every parse must keep, whatever the input.
void Check(bool condition) {
    if (!condition) {
        abort();
    }
}

void CheckResult(const EasyUrl::ParsedUrl& url, const std::string& problem) {
    if (url.base.empty()) {
        Check(!problem.empty());
        Check(url.host.empty() && url.fullUrl.empty() && url.scheme == 0 && url.port == 0);
        return;
    }
    Check(problem.empty());
    Check(!url.host.empty());
    Check(url.fullUrl == url.base + url.path);
    Check(url.host.find_first_of("/?#@") == std::string::npos);
    Check(url.user.find_first_of("/?#@:") == std::string::npos);
    const std::string redacted = EasyUrl::RedactUrl(url.fullUrl);
    if (!url.password.empty()) {
        Check(redacted.find(url.user + ":" + url.password + "@") == std::string::npos);
    }
    // What is sent must parse again to the same place.
    std::string again;
    const EasyUrl::ParsedUrl reparsed = EasyUrl::ParseUrlEx(url.fullUrl, {true, true, 1, 0}, "", &again);
    if (url.scheme == 1 || url.scheme == 2) {
        Check(reparsed.host == url.host && reparsed.scheme == url.scheme && reparsed.port == url.port);
    }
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
    CheckResult(EasyUrl::ParseUrlEx(text, options, extra, &problem), problem);
    EasyUrl::RedactUrl(input);
    return 0;
}
