/*
 * Fills in an upload URL template: the digest placeholder of the chosen method first, then
 * {client_id} whatever the method.
 */
#include <string>

#include "common/string_utils.h"
#include "perform_upload/perform_upload.h"

namespace Quarantine {
namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Each byte outside the unreserved set becomes '%' and two upper-case hex digits, high half first:
// a space (0x20) gives "%20" and '/' (0x2F) gives "%2F".
std::string PercentEncode(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char byte : text) {
        // Where char is signed, a byte such as 0xC3 is negative, and without this cast its shift
        // would index outside HEX.
        const auto c = static_cast<unsigned char>(byte);
        if (IsUnreserved(c)) {
            encoded += byte;
        } else {
            encoded += '%';
            encoded += HEX[c >> 4];
            encoded += HEX[c & 0x0F];
        }
    }
    return encoded;
}

}  // namespace

std::string PatchUploadUrl(std::string url, UploadMethod method, const std::string& clientID,
                           const Core::ArchiveInfo& record) {
    // Digests are hexadecimal and go in as they are.
    switch (method) {
        case UploadMethod::MD5:
            url = Common::ReplaceAll(std::move(url), "{md5}", record.md5);
            break;
        case UploadMethod::SHA1:
            url = Common::ReplaceAll(std::move(url), "{sha1}", record.sha1);
            break;
        case UploadMethod::SHA256:
            url = Common::ReplaceAll(std::move(url), "{sha256}", record.sha256);
            break;
    }
    // Unlike a digest, the client ID may hold characters that have a meaning in a URL, so it is
    // encoded.
    return Common::ReplaceAll(std::move(url), "{client_id}", PercentEncode(clientID));
}

}  // namespace Quarantine
