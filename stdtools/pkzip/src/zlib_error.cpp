/*
 * Turns a zlib return code into one line of error text, preferring zlib's own message over a fixed
 * one.
 */
#include "pkzip/zlib_error.h"

#include <zlib.h>

#include "common/string_utils.h"
#include "zip_format.h"

namespace PkZip {

namespace {

// Null means there is neither a message nor a fixed text for the code; FormatZlibError then prints
// just the number and the context.
const char* TextForCode(const char* zlib_message, int code) {
    // Tested first so that this text wins over zlib's message.
    if (code == Z_VERSION_ERROR) {
        return "library version mismatch";
    }
    if (zlib_message != nullptr) {
        return zlib_message;
    }
    switch (code) {
        case Z_BUF_ERROR:
            return kTruncatedStreamMessage;
        case Z_DATA_ERROR:
            return "invalid input data";
        case Z_STREAM_ERROR:
            return "inconsistent stream state";
        default:
            return nullptr;
    }
}

}  // namespace

std::string FormatZlibError(const char* zlib_message, int code, const char* context) {
    const char* text = TextForCode(zlib_message, code);
    if (text != nullptr) {
        return Common::FormatString("zlib error: %d %s: %s", code, context, text);
    }
    return Common::FormatString("zlib error: %d %s", code, context);
}

}  // namespace PkZip
