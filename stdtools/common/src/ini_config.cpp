/*
 * Parses INI text held in memory and answers lookups through one reference-counted C config.
 * FromText feeds the text through a temporary stream and keeps just the parsed config; copies
 * share it and moves hand it over. A null config, such as a move leaves behind, acts as one
 * without sections or options.
 */
#include "common/ini_config.h"

#include <cerrno>
#include <utility>

#include "common/error.h"
#include "minicmn/memfile.h"

namespace Common {

IniConfig IniConfig::FromText(const std::string& text) {
    minicmn_Stream* stream = nullptr;
    if (minicmn_CreateReadOnlyFileInSharedMemory(text.data(), text.size(), &stream) != 0) {
        throw COMMON_POSIX_ERROR(ENOMEM);
    }
    minicmn_IniConfig* config = nullptr;
    minicmn_Error* error = nullptr;
    const int result = minicmn_ReadIniConfig(stream, &config, &error);
    // The stream is released before the result is checked, so a parse error that throws does not
    // leak it.
    minicmn_DataFree(stream);
    ThrowIfFailed(result, error, __FILE__, __LINE__);
    return IniConfig(config);
}

IniConfig::IniConfig(const IniConfig& other) noexcept : config_(other.config_) {
    if (config_) {
        minicmn_DataModelIncRef(&config_->header);
    }
}

IniConfig::IniConfig(IniConfig&& other) noexcept : config_(std::exchange(other.config_, nullptr)) {}

IniConfig& IniConfig::operator=(const IniConfig& other) noexcept {
    IniConfig copy(other);
    std::swap(config_, copy.config_);
    return *this;
}

IniConfig& IniConfig::operator=(IniConfig&& other) noexcept {
    // The swap leaves this object's former config in other, which then has the job of releasing
    // it.
    std::swap(config_, other.config_);
    return *this;
}

IniConfig::~IniConfig() { minicmn_DataFree(config_); }

bool IniConfig::HaveSection(const std::string& section) const {
    return config_ && minicmn_HaveIniConfigSection(config_, section.c_str());
}

bool IniConfig::HaveOption(const std::string& section, const std::string& name) const {
    return config_ && minicmn_GetIniConfigOption(config_, section.c_str(), name.c_str()) != nullptr;
}

std::string IniConfig::GetOption(const std::string& section, const std::string& name) const {
    // A missing option and one with an empty value both come back as an empty string; HaveOption
    // tells them apart.
    const char* value =
        config_ ? minicmn_GetIniConfigOption(config_, section.c_str(), name.c_str()) : nullptr;
    return value ? std::string(value) : std::string();
}

}  // namespace Common
