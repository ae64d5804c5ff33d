#pragma once

#include <string>

namespace PkZip {

// "zlib error: <code> <context>: <text>", the text being zlib's own message when it has one
// (`zlib_message` may be null) or a fixed text for the well-known codes.
std::string FormatZlibError(const char* zlib_message, int code, const char* context);

}  // namespace PkZip
