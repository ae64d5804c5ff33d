/*
 * Classifies transfer results without touching a connection: which libcurl codes count as network
 * trouble, and whether a response declares itself HTML.
 */
#include "common/string_utils.h"
#include "curl-transport/transport_client.h"

namespace CurlTransport {

bool IsRetriableNetworkError(int32_t curlCode) {
    switch (curlCode) {
        case 6:   // CURLE_COULDNT_RESOLVE_HOST
        case 7:   // CURLE_COULDNT_CONNECT
        case 28:  // CURLE_OPERATION_TIMEDOUT
        case 55:  // CURLE_SEND_ERROR
        case 56:  // CURLE_RECV_ERROR
            return true;
        default:
            return false;
    }
}

bool IsContentTypeHTML(const std::string& contentType) {
    // "text/html; charset=utf-8" matches through its first piece; "Text/HTML" does not.
    for (const std::string& piece : Common::Split(contentType, ";")) {
        if (piece == "text/html") {
            return true;
        }
    }
    return false;
}

}  // namespace CurlTransport
