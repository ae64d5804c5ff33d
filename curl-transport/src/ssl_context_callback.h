#pragma once

#include <curl/curl.h>

namespace CurlTransport {

// libcurl's CURLOPT_SSL_CTX_FUNCTION, with the client's CaStore as its data: fills the new
// connection's certificate store; a failure is logged and fails the connection (code 42).
CURLcode SslContextCallback(CURL* easy, void* sslContext, void* caStore);

}  // namespace CurlTransport
