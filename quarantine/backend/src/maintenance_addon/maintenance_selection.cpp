#include "maintenance_addon/maintenance_selection.h"

#include <cctype>

#include "common/ini_config.h"
#include "common/str_conv.h"
#include "common/string_utils.h"
#include "log_levels.h"

namespace Quarantine {
namespace {

constexpr size_t kMd5HexLength = 32;
// A malformed piece is shown up to this length: the file may hold one of a megabyte.
constexpr size_t kShownPieceLength = 40;

bool IsMd5Hex(const std::string& text) {
    if (text.size() != kMd5HexLength) {
        return false;
    }
    for (const char c : text) {
        // The cast matters because passing a negative char to isxdigit is undefined, and the text
        // may hold non-ASCII bytes.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string Shown(const std::string& piece) {
    if (piece.size() <= kShownPieceLength) {
        return "'" + piece + "'";
    }
    return "'" + piece.substr(0, kShownPieceLength) + "...' (" + std::to_string(piece.size()) + " characters)";
}

}  // namespace

std::set<std::string> SelectMaintenanceHashes(const std::string& text, const MaintenanceLog& log) {
    const Common::IniConfig config = Common::IniConfig::FromText(text);
    std::set<std::string> hashes;
    for (const std::string& piece : Common::Split(config.GetOption("restore-by-md5", "items"), " ")) {
        if (!IsMd5Hex(piece)) {
            log(LOG_WARNING, "[maintenance] Skip potentially malformed MD5 hash " + Shown(piece));
        } else if (!hashes.insert(Common::ToUpperStringN(piece.data(), piece.size())).second) {
            log(LOG_WARNING, "[maintenance] Skip duplicated MD5 hash '" + piece + "'");
        }
    }
    return hashes;
}

}  // namespace Quarantine
