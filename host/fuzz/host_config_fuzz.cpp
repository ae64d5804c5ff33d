// Reads the input as the host's configuration text and asks the get-integer slot for every
// key its lines name. Beyond what the sanitizers see: an answer is only ever the whole value
// written as a decimal integer, and every template is handed out as stored.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/config.h"

namespace {

constexpr size_t kMaxKeys = 64;

// NUL bytes of the values included.
[[noreturn]] void Fail(const std::string& what) {
    fwrite(what.data(), 1, what.size(), stderr);
    fputc('\n', stderr);
    abort();
}

// The value of an optionally signed run of decimal digits, worked out apart from the reader;
// none for any other text or a number out of the 32-bit range.
bool DecimalValue(const std::string& text, int64_t& value) {
    size_t at = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
    if (at == text.size()) {
        return false;
    }
    value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            return false;
        }
        value = value * 10 + (text[at] - '0');
        if (value > int64_t{INT32_MAX} + 1) {
            return false;
        }
    }
    value = text[0] == '-' ? -value : value;
    return value >= INT32_MIN && value <= INT32_MAX;
}

std::string Stripped(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r");
    return begin == std::string::npos ? std::string() : text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// Section and key names as the lines spell them: the reader decides which are real.
std::vector<std::pair<std::string, std::string>> KeysOf(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> keys;
    std::string section;
    size_t at = 0;
    while (at < text.size() && keys.size() < kMaxKeys) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t open = line.find('[');
        const size_t close = line.rfind(']');
        if (open != std::string::npos && close != std::string::npos && open < close) {
            section = Stripped(line.substr(open + 1, close - open - 1));
            keys.emplace_back(section, "");
        } else if (line.find('=') != std::string::npos) {
            keys.emplace_back(section, Stripped(line.substr(0, line.find('='))));
        }
    }
    return keys;
}

void CheckInteger(Host::Config& config, const std::string& section, const std::string& key) {
    const std::optional<std::string> text = config.Get(section, key);
    const std::optional<int32_t> answer = config.GetInteger(section, key);
    int64_t expected = 0;
    const bool integer = text && DecimalValue(*text, expected);
    if (answer.has_value() != integer || (answer && *answer != expected)) {
        Fail("value '" + text.value_or("(none)") + "' of " + section + "/" + key + " answered as " +
             (answer ? std::to_string(*answer) : "no integer"));
    }
    // The C slot sees names up to their first NUL byte: compare only names it can spell.
    if (section.find('\0') != std::string::npos || key.find('\0') != std::string::npos) {
        return;
    }
    _CrttiConfig* record = config.Record();
    int32_t slot = 7;
    const int32_t result = record->get_integer(record, section.c_str(), key.c_str(), &slot);
    if ((result == 0) != answer.has_value() || slot != (answer ? *answer : 7)) {
        Fail("the slot and the reader disagree on " + section + "/" + key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Host::Config config;
    try {
        config = Host::Config::FromText(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const auto& [section, key] : KeysOf(text)) {
        CheckInteger(config, section, key);
    }
    size_t handed = 0;
    _CrttiConfig* record = config.Record();
    record->enumerate_path_templates(
        record, [](const char*, const char*, void* count) { ++*static_cast<size_t*>(count); }, &handed);
    if (handed != config.PathTemplates().size()) {
        Fail("handed out " + std::to_string(handed) + " of " + std::to_string(config.PathTemplates().size()) +
             " templates");
    }
    return 0;
}
