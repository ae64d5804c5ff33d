/*
 * Reads INI-like text into strings keyed by section and key, and serves them through a C record.
 * Lines of the path template section go to a separate ordered list, which EnumerateSlot walks and
 * Get doesn't see. Values stay text until GetInteger converts them, so a malformed number shows up
 * at the read and not while parsing. Structural errors throw with their line number.
 */
#include "host/config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Host {
namespace {

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) {
        return std::string();
    }
    // For "  a=b " begin is 2 and the last non-blank is at 4, so 3 characters are taken.
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

// The whole text must be the number: strtol stops at a NUL byte a value may hold, and
// skips blanks of its own.
std::optional<int32_t> ParseInteger(const std::string& text) {
    // An empty text would pass the end test below as 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    // strtol sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // "12ab" stops at offset 2 of 4; 2147483648 fits a 64-bit long without an error and is caught
    // by the range test.
    if (errno != 0 || end != text.c_str() + text.size() || value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

[[noreturn]] void ThrowLineError(unsigned line, const std::string& what) {
    throw std::runtime_error("host config line " + std::to_string(line) + ": " + what);
}

}  // namespace

Config Config::FromText(const std::string& text) {
    Config config;
    std::istringstream input(text);
    std::string raw;
    std::string section;
    unsigned number = 0;
    while (std::getline(input, raw)) {
        ++number;
        const std::string line = Trim(raw);
        // Comments are whole lines: in "a = 1 ; x" the value is "1 ; x".
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line[0] == '[') {
            // A lone "[" fails here too, so the line has at least two characters and size() - 2
            // can't wrap.
            if (line.back() != ']') {
                ThrowLineError(number, "a section header ends with ']'");
            }
            section = Trim(line.substr(1, line.size() - 2));
            if (section.empty()) {
                ThrowLineError(number, "empty section name");
            }
            continue;
        }
        // The first '=' splits: "a = b = c" gives key "a" and value "b = c". An empty value is
        // allowed.
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            ThrowLineError(number, "expected 'key = value'");
        }
        const std::string key = Trim(line.substr(0, equals));
        if (key.empty()) {
            ThrowLineError(number, "empty key");
        }
        if (section.empty()) {
            ThrowLineError(number, "key '" + key + "' outside of a section");
        }
        const std::string value = Trim(line.substr(equals + 1));
        // The last value of a repeated key wins, whereas repeated template names are all kept, in
        // file order.
        if (section == kPathTemplateSection) {
            config.AddPathTemplate(key, value);
        } else {
            config.Set(section, key, value);
        }
    }
    return config;
}

Config Config::FromFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("can't read host config '" + path + "'");
    }
    std::ostringstream text;
    text << file.rdbuf();
    return FromText(text.str());
}

void Config::Set(const std::string& section, const std::string& key, const std::string& value) {
    values_[{section, key}] = value;
}

void Config::SetInteger(const std::string& section, const std::string& key, int32_t value) {
    Set(section, key, std::to_string(value));
}

std::optional<std::string> Config::Get(const std::string& section, const std::string& key) const {
    const auto found = values_.find({section, key});
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<int32_t> Config::GetInteger(const std::string& section, const std::string& key) const {
    const auto text = Get(section, key);
    return text ? ParseInteger(*text) : std::nullopt;
}

void Config::AddPathTemplate(const std::string& name, const std::string& value) {
    templates_.emplace_back(name, value);
}

_CrttiConfig* Config::Record() {
    // Rebuilt on each call, since a Config is returned by value and the context must hold its
    // present address; a record taken earlier doesn't follow a move or copy.
    record_ = _CrttiConfig{this, &GetIntegerSlot, &EnumerateSlot};
    return &record_;
}

int32_t Config::GetIntegerSlot(_CrttiConfig* self, const char* section, const char* key, int32_t* value) {
    if (!self || !self->context || !section || !key) {
        return EINVAL;
    }
    try {
        auto* config = static_cast<Config*>(self->context);
        // Logged before the lookup, so reads of missing keys appear as well.
        config->integerReads_.push_back(std::string(section) + "/" + key);
        const auto found = config->GetInteger(section, key);
        if (!found) {
            // Also the answer for a value that is there but isn't an integer in range.
            return ENOENT;
        }
        // With a null pointer the call just tells whether the key holds an integer.
        if (value) {
            *value = *found;
        }
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

void Config::EnumerateSlot(_CrttiConfig* self, _CrttiPathTemplateCallback callback, void* context) {
    if (!self || !self->context || !callback) {
        return;
    }
    for (const auto& [name, value] : static_cast<Config*>(self->context)->templates_) {
        callback(name.c_str(), value.c_str(), context);
    }
}

}  // namespace Host
