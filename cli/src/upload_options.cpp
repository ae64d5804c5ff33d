/*
 * Reads the values an upload needs: a size with an optional unit, and the client identifier, taken
 * from the command line or else from a configuration file in the state directory. The identifier
 * is checked to be UTF-8 before ClientEntitlements puts it into JSON. A bad value throws
 * std::invalid_argument, a file that can't be read or parsed std::runtime_error.
 */
#include "cli/upload_options.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <json/json.h>

#include "cli/text_format.h"
#include "common/error.h"
#include "common/ini_config.h"
#include "common/os_path.h"
#include "json-utils/json_utils.h"

namespace QuarantineCtl {
namespace {

// Used both to look the identifier up and to tell the user where to set it, so the two agree.
constexpr char HOST_CONFIG_SECTION[] = "upload";
constexpr char HOST_CONFIG_CLIENT_ID[] = "client-id";

// The JSON writer would send another identifier in place of bytes that are not UTF-8.
std::string RequireUtf8(const std::string& clientID, const std::string& source) {
    if (!IsUtf8(clientID)) {
        throw std::invalid_argument("the client identifier " + source + " is not valid UTF-8 text: '" +
                                    clientID + "'");
    }
    return clientID;
}

}  // namespace

// Units are powers of 1024: "64k" splits into 64 and "k" and gives 64 << 10 = 65536. The unit is
// all that follows the digits, so "64kb" is refused.
uint64_t ParseSize(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    const std::string unit = text.substr(digits);
    unsigned shift = 0;
    if (unit == "k" || unit == "K") {
        shift = 10;
    } else if (unit == "m" || unit == "M") {
        shift = 20;
    } else if (unit == "g" || unit == "G") {
        shift = 30;
    } else if (!unit.empty()) {
        throw std::invalid_argument("bad size '" + text + "': use bytes, or a number with k, M or G");
    }
    // Any 19 digits fit in 64 bits, so stoull below can't overflow; it also never sees an empty
    // text, for which it would throw its own error.
    if (digits == 0 || digits > 19) {
        throw std::invalid_argument("bad size '" + text + "'");
    }
    const uint64_t number = std::stoull(text.substr(0, digits));
    // Tested before shifting, which would drop the high bits silently. With G the largest number
    // allowed is 17179869183.
    if (number > (std::numeric_limits<uint64_t>::max() >> shift)) {
        throw std::invalid_argument("size '" + text + "' is too large");
    }
    return number << shift;
}

// An identifier given on the command line wins, and the file is then not opened. nullopt means
// that neither source names one.
std::optional<std::string> ChooseClientID(const std::optional<std::string>& given, const std::string& home) {
    if (given) {
        return RequireUtf8(*given, "given with --client-id");
    }
    const std::string path = Common::OsPathJoin(home, HOST_CONFIG_NAME);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // The file is optional, so its absence is no error; a file that is there but can't be
        // opened is.
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw std::runtime_error("can't read '" + path + "': " + std::strerror(errno));
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::string clientID;
    try {
        clientID =
            Common::IniConfig::FromText(text.str()).GetOption(HOST_CONFIG_SECTION, HOST_CONFIG_CLIENT_ID);
    } catch (const Common::Error& error) {
        throw std::runtime_error("'" + path + "': " + error.ToCompactString());
    }
    if (clientID.empty()) {
        return std::nullopt;
    }
    return RequireUtf8(clientID, "in '" + path + "'");
}

std::string ClientIDSources(const std::string& home) {
    return std::string("--client-id ID, or ") + HOST_CONFIG_CLIENT_ID + " in the [" + HOST_CONFIG_SECTION +
           "] section of " + Common::OsPathJoin(home, HOST_CONFIG_NAME);
}

std::string ClientEntitlements(const std::string& clientID) {
    Json::Value entitlements(Json::objectValue);
    entitlements["client_id"] = clientID;
    return JsonUtils::ToCompactString(entitlements);
}

}  // namespace QuarantineCtl
