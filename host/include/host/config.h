#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/crtti.h"

namespace Host {

// The host's _CrttiConfig: keys by section and the path templates. Read from an INI-like
// text (see host/README.md):
//
//     # comment            ; comment
//     [quarantine]
//     active = 1
//     [paths]
//     logdir = /var/log/quarantine
//
// The section "paths" holds the path templates, kept in file order (a repeated name is
// handed out again, in its place). Every other key is text; the get-integer slot answers
// for keys whose value is a decimal 32-bit integer.
class Config {
public:
    static constexpr const char* kPathTemplateSection = "paths";

    Config() = default;
    // Throw std::runtime_error naming the line of a malformed text or the unreadable file.
    static Config FromText(const std::string& text);
    static Config FromFile(const std::string& path);

    void Set(const std::string& section, const std::string& key, const std::string& value);
    void SetInteger(const std::string& section, const std::string& key, int32_t value);
    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    std::optional<int32_t> GetInteger(const std::string& section, const std::string& key) const;

    void AddPathTemplate(const std::string& name, const std::string& value);
    const std::vector<std::pair<std::string, std::string>>& PathTemplates() const { return templates_; }

    // "section/key" of every get-integer call through the record, in call order.
    const std::vector<std::string>& IntegerReads() const { return integerReads_; }

    // The record stays valid while this object lives at its place.
    _CrttiConfig* Record();

private:
    static int32_t GetIntegerSlot(_CrttiConfig* self, const char* section, const char* key, int32_t* value);
    static void EnumerateSlot(_CrttiConfig* self, _CrttiPathTemplateCallback callback, void* context);

    std::map<std::pair<std::string, std::string>, std::string> values_;
    std::vector<std::pair<std::string, std::string>> templates_;
    std::vector<std::string> integerReads_;
    _CrttiConfig record_{};
};

}  // namespace Host
