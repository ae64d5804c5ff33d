#pragma once

#include <string>

#include "minicmn/ini_config.h"

namespace Common {

// An immutable INI configuration (see minicmn/ini_config.h for the syntax). Copies share it;
// it may be queried from several threads at once. Missing sections and options are no errors.
class IniConfig {
public:
    // Throws "can't parse config" (with the line's syntax error as details) as Common::Error.
    static IniConfig FromText(const std::string& text);

    // Takes over one reference of `config`.
    explicit IniConfig(minicmn_IniConfig* config) noexcept : config_(config) {}
    IniConfig(const IniConfig& other) noexcept;
    IniConfig(IniConfig&& other) noexcept;
    IniConfig& operator=(const IniConfig& other) noexcept;
    IniConfig& operator=(IniConfig&& other) noexcept;
    ~IniConfig();

    // A section exists once an option has been stored in it.
    bool HaveSection(const std::string& section) const;
    bool HaveOption(const std::string& section, const std::string& name) const;
    // The value, or empty when the option is absent.
    std::string GetOption(const std::string& section, const std::string& name) const;

private:
    minicmn_IniConfig* config_;
};

}  // namespace Common
