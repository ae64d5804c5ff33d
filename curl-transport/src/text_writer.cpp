/*
 * Keeps the start of a body up to a byte limit and returns it as printable text.
 */
#include "text_writer.h"

#include <algorithm>

#include "printable_text.h"

namespace CurlTransport {

void TextWriter::Write(const void* data, size_t size) {
    const size_t room = limit_ - text_.size();
    size_t kept = std::min(room, size);
    const char* bytes = static_cast<const char*>(data);
    if (kept < size) {
        cut_ = true;
        // Never end inside a UTF-8 sequence.
        while (kept > 0 && (static_cast<unsigned char>(bytes[kept]) & 0xc0) == 0x80) {
            --kept;
        }
        // Lowered to what was kept, so later blocks find no room: with a limit of 4, "abc" plus a
        // two-byte character keeps "abc" and Text gives "abc...".
        limit_ = text_.size() + kept;
    }
    text_.append(bytes, kept);
}

std::string TextWriter::Text() const {
    std::string text = PrintableText(text_);
    return cut_ ? text + "..." : text;
}

}  // namespace CurlTransport
