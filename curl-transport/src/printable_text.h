#pragma once

#include <string>

namespace CurlTransport {

// Text from the server fit for one log line: control characters become blanks and trailing
// blanks go.
std::string PrintableText(std::string text);

}  // namespace CurlTransport
