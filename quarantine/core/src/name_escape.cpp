/*
 * Stores file names made of arbitrary bytes as valid UTF-8 text and gives the exact bytes back.
 * Recording a path splits it into location and file, escapes both when either is not valid UTF-8,
 * and marks the record with an attribute bit. The readers check that bit before they unescape, so
 * an unmarked name that happens to contain a percent sign stays as it is.
 */
#include <cstdio>

#include "common/error.h"
#include "common/os_path.h"
#include "common/str_conv.h"
#include "quarantine/core/archive_meta.h"
#include "quarantine/status/error_codes.h"

namespace Quarantine::Core {
namespace {

constexpr char ESCAPE = '%';

void AppendEscaped(std::string& out, unsigned char byte) {
    // Room for the percent sign, two digits and the terminator. The unsigned parameter matters: a
    // negative char would be widened and print as FFFFFFE9 instead of E9.
    char text[4];
    std::snprintf(text, sizeof(text), "%%%02X", byte);
    out += text;
}

std::string Unescaped(const ArchiveInfo& info, const std::string& text) {
    return (info.attributes & ARCHIVE_ATTRIBUTE_ESCAPED_NAME) != 0 ? UnescapeNameBytes(text) : text;
}

}  // namespace

std::string EscapeNameBytes(const std::string& bytes) {
    std::string out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t length = 0;
        uint32_t codePoint = 0;
        Common::NextRune(bytes.data() + at, bytes.size() - at, length, codePoint);
        const std::string rune = bytes.substr(at, length);
        // The escape character is itself escaped, as otherwise a literal "%41" in a name would
        // come back as "A". It is stored as "%2541".
        if (rune.size() == 1 && rune[0] == ESCAPE) {
            AppendEscaped(out, static_cast<unsigned char>(ESCAPE));
        } else if (IsValidUtf8(rune)) {
            out += rune;
        } else {
            for (const char byte : rune) {
                AppendEscaped(out, static_cast<unsigned char>(byte));
            }
        }
        at += length;
    }
    return out;
}

std::string UnescapeNameBytes(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != ESCAPE) {
            out += text[at];
            continue;
        }
        // Both digits must lie inside the text. With "a%1", at is 1 and 3 < 3 fails, so the escape
        // is refused without reading past the end.
        const int high = at + 2 < text.size() ? Common::HexDigitValue(text[at + 1]) : -1;
        const int low = at + 2 < text.size() ? Common::HexDigitValue(text[at + 2]) : -1;
        if (high < 0 || low < 0) {
            throw SetStatusCode(StatusCode::ErrorBadPath,
                                COMMON_LOGIC_ERROR("Bad escape in recorded name: '" + text + "'"));
        }
        out += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return out;
}

void SetOriginalPath(ArchiveInfo& info, const std::string& path) {
    const std::string location = Common::GetDirectoryName(path);
    const std::string file = Common::GetBaseName(path);
    // One bit covers both halves, so they are escaped together: with a malformed file name, a
    // valid location "/50%" must become "/50%25" to survive unescaping.
    const bool escaped = !IsValidUtf8(location) || !IsValidUtf8(file);
    info.location = escaped ? EscapeNameBytes(location) : location;
    info.file = escaped ? EscapeNameBytes(file) : file;
    info.attributes = escaped ? (info.attributes | ARCHIVE_ATTRIBUTE_ESCAPED_NAME)
                              : (info.attributes & ~ARCHIVE_ATTRIBUTE_ESCAPED_NAME);
}

std::string OriginalLocation(const ArchiveInfo& info) { return Unescaped(info, info.location); }

std::string OriginalFileName(const ArchiveInfo& info) { return Unescaped(info, info.file); }

std::string OriginalPath(const ArchiveInfo& info) {
    return Common::OsPathJoin(OriginalLocation(info), OriginalFileName(info));
}

}  // namespace Quarantine::Core
