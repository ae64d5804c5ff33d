// Reads the input as INI text and looks up the sections and options its lines name. Beyond
// what the sanitizers see, a value that keeps blanks at either end was read wrongly (checked
// for inputs without NUL bytes: the C interface's values end at the first).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "minicmn/ini_config.h"
#include "minicmn/memfile.h"

namespace {

constexpr size_t kMaxNames = 64;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Stripped(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Section and option names as the lines spell them; the reader decides which are real.
void NamesOf(const uint8_t* data, size_t size, std::vector<std::string>& sections,
             std::vector<std::string>& options) {
    sections.push_back("");
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (at < text.size() && sections.size() < kMaxNames && options.size() < kMaxNames) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = Stripped(text.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line[0] == '[') {
            sections.push_back(line.substr(1, line.find(']') - 1));
        } else if (line.find('=') != std::string::npos) {
            options.push_back(Stripped(line.substr(0, line.find('='))));
        }
    }
}

void CheckValue(const char* value) {
    if (!value) return;
    const size_t length = strlen(value);
    if (length > 0 && (IsBlank(value[0]) || IsBlank(value[length - 1]))) {
        fprintf(stderr, "value with blanks at its ends: '%s'\n", value);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    minicmn_Stream* stream = nullptr;
    if (minicmn_CreateReadOnlyFileInSharedMemory(data, size, &stream) != 0) abort();
    minicmn_IniConfig* config = nullptr;
    minicmn_Error* error = nullptr;
    if (minicmn_ReadIniConfig(stream, &config, &error) == 0) {
        std::vector<std::string> sections;
        std::vector<std::string> options;
        if (memchr(data, '\0', size) == nullptr) {
            NamesOf(data, size, sections, options);
        }
        for (const std::string& section : sections) {
            minicmn_HaveIniConfigSection(config, section.c_str());
            for (const std::string& option : options) {
                CheckValue(minicmn_GetIniConfigOption(config, section.c_str(), option.c_str()));
            }
        }
        minicmn_DataFree(config);
    } else {
        minicmn_DataFree(error);
    }
    minicmn_DataFree(stream);
    return 0;
}
