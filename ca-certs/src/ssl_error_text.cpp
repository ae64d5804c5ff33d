/*
 * Turns the oldest error in OpenSSL's per-thread queue into text and drops the rest.
 */
#include <openssl/err.h>

#include "ca-certs/ca_certs.h"

namespace Http {

std::string TakeSslErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "SSL: no error queued";
    }
    char text[1024];
    ERR_error_string_n(code, text, sizeof(text));
    return std::string("SSL: ") + text;
}

}  // namespace Http
