// Fills the input, an upload URL template, with a client identifier and an archive's digests
// as an upload does, and parses the result as the upload parses it. The first byte picks the
// method; the rest up to the first NUL is the template, anything after it the client
// identifier. Beyond what the sanitizers see: the identifier goes in percent-encoded, so it
// adds no character that delimits a part of a URL, and it decodes back to itself.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "easy-url/easy_url.h"
#include "perform_upload/perform_upload.h"
#include "quarantine/core/archive_meta.h"

namespace {

// What delimits the parts of a URL, or ends it; '%' only starts an escape.
const std::string kDelimiters = ":/?#[]@!$&'()*+,;={} \\\"<>";

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "%s\n", what.c_str());
    abort();
}

size_t Delimiters(const std::string& url) {
    size_t count = 0;
    for (const char c : url) {
        count += kDelimiters.find(c) != std::string::npos ? 1 : 0;
    }
    return count;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a text of unreserved characters (RFC 3986) and upper-case "%XX" escapes; false
// for any other text.
bool PercentDecoded(const std::string& text, std::string& bytes) {
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            const unsigned char c = static_cast<unsigned char>(text[at]);
            if (!std::isalnum(c) && std::string("-._~").find(text[at]) == std::string::npos) return false;
            bytes += text[at];
            continue;
        }
        if (at + 2 >= text.size() || HexValue(text[at + 1]) < 0 || HexValue(text[at + 2]) < 0) return false;
        bytes += static_cast<char>(HexValue(text[at + 1]) * 16 + HexValue(text[at + 2]));
        at += 2;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const Quarantine::UploadMethod kMethods[] = {Quarantine::UploadMethod::MD5, Quarantine::UploadMethod::SHA1,
                                                        Quarantine::UploadMethod::SHA256};
    const Quarantine::UploadMethod method = kMethods[data[0] % 3];
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t nul = input.find('\0');
    const std::string pattern = input.substr(0, nul);
    const std::string clientID = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    Quarantine::Core::ArchiveInfo record;
    record.md5 = "0CC175B9C0F1B6A831C399E269772661";
    record.sha1 = "86F7E437FAA5A7FCE15D1DDCB9EAEAEA377667B8";
    record.sha256 = "CA978112CA1BBDCAFAC231B39A23DC4DA786EFF8147C4E72B9807785AFEE48BB";

    const std::string filled = Quarantine::PatchUploadUrl(pattern, method, clientID, record);
    const std::string bare = Quarantine::PatchUploadUrl(pattern, method, "", record);
    if (Delimiters(filled) != Delimiters(bare)) {
        Fail("the client identifier added delimiters: " + filled);
    }
    std::string decoded;
    const std::string encoded = Quarantine::PatchUploadUrl("{client_id}", method, clientID, record);
    if (!PercentDecoded(encoded, decoded) || decoded != clientID) {
        Fail("the client identifier went in as '" + encoded + "'");
    }

    EasyUrl::ParseOptions options;
    options.defaultPort = true;
    options.defaultScheme = true;
    options.scheme = EasyUrl::SCHEME_HTTP;
    const EasyUrl::ParsedUrl parsed = EasyUrl::ParseUrlEx(filled, options, "");
    if (parsed.base.empty()) {
        EasyUrl::RedactUrl(filled);
    }
    return 0;
}
