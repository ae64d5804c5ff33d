#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

namespace CurlTransport {

// The debug log lines of one libcurl debug text: informational text ("== Info: "), incoming
// ("<= Recv header: ") and outgoing headers ("=> Send header: "), one line each, trailing
// blanks, line ends and ':' cut, credentials of Authorization and Cookie headers left out.
// Other kinds (the data) give none.
std::vector<std::string> DebugLines(curl_infotype type, const char* data, size_t size);

// libcurl's CURLOPT_DEBUGFUNCTION: the lines go to the context's DebugLog.
int DebugCallback(CURL* easy, curl_infotype type, char* data, size_t size, void* context);

}  // namespace CurlTransport
