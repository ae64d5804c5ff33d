#include "cli/upload_options.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <json/json.h>

#include "common/error.h"
#include "common/ini_config.h"
#include "common/os_path.h"
#include "json-utils/json_utils.h"

namespace QuarantineCtl {
namespace {

constexpr char HOST_CONFIG_SECTION[] = "upload";
constexpr char HOST_CONFIG_CLIENT_ID[] = "client-id";

std::string ValueOf(int argc, char** argv, int& index) {
    if (index + 1 >= argc) {
        throw std::invalid_argument(std::string(argv[index]) + " needs a value");
    }
    return argv[++index];
}

}  // namespace

bool ParseUploadOption(int argc, char** argv, int& index, UploadOptions& options) {
    const std::string word = argv[index];
    if (word == "--upload") {
        options.upload = true;
    } else if (word == "--client-id") {
        options.clientID = ValueOf(argc, argv, index);
        if (options.clientID->empty()) {
            throw std::invalid_argument("--client-id needs a value");
        }
    } else if (word == "--enable") {
        options.enable = true;
    } else if (word == "--disable") {
        options.disable = true;
    } else if (word == "--native-only") {
        options.nativeOnly = true;
    } else if (word == "--max-size") {
        options.maxSize = ParseSize(ValueOf(argc, argv, index));
    } else {
        return false;
    }
    return true;
}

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
    if (digits == 0 || digits > 19) {
        throw std::invalid_argument("bad size '" + text + "'");
    }
    const uint64_t number = std::stoull(text.substr(0, digits));
    if (number > (std::numeric_limits<uint64_t>::max() >> shift)) {
        throw std::invalid_argument("size '" + text + "' is too large");
    }
    return number << shift;
}

std::optional<std::string> ChooseClientID(const UploadOptions& options, const std::string& home) {
    if (options.clientID) {
        return options.clientID;
    }
    const std::string path = Common::OsPathJoin(home, HOST_CONFIG_NAME);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw std::runtime_error("can't read '" + path + "': " + std::strerror(errno));
    }
    std::ostringstream text;
    text << file.rdbuf();
    try {
        const std::string clientID =
            Common::IniConfig::FromText(text.str()).GetOption(HOST_CONFIG_SECTION, HOST_CONFIG_CLIENT_ID);
        return clientID.empty() ? std::nullopt : std::optional<std::string>(clientID);
    } catch (const Common::Error& error) {
        throw std::runtime_error("'" + path + "': " + error.ToCompactString());
    }
}

std::string ClientEntitlements(const std::string& clientID) {
    Json::Value entitlements(Json::objectValue);
    entitlements["client_id"] = clientID;
    return JsonUtils::ToCompactString(entitlements);
}

Quarantine::UploadConstraintsConfiguration ConstraintsFromOptions(const UploadOptions& options) {
    if (options.enable && options.disable) {
        throw std::invalid_argument("--enable and --disable exclude each other");
    }
    if (!options.enable && !options.disable && !options.nativeOnly && !options.maxSize) {
        throw std::invalid_argument("upload-constraints needs --enable, --disable, --native-only or --max-size");
    }
    Quarantine::UploadConstraintsConfiguration constraints;
    constraints.enabled = !options.disable;
    constraints.require_native_exe = options.nativeOnly;
    constraints.require_size_limit = options.maxSize.has_value();
    constraints.size_limit = options.maxSize.value_or(0);
    return constraints;
}

std::string DescribeConstraints(const Quarantine::UploadConstraintsConfiguration& constraints) {
    std::string text = constraints.enabled ? "enabled" : "disabled";
    if (constraints.require_native_exe) {
        text += ", native executables only";
    }
    if (constraints.require_size_limit) {
        text += ", at most " + std::to_string(constraints.size_limit) + " bytes";
    }
    return text;
}

}  // namespace QuarantineCtl
