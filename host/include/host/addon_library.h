#pragma once

#include <string>

#include "abi/crtti.h"

namespace Host {

// An add-on file loaded with dlopen and its entry CrttiLoadAddon; unloaded on destruction.
class AddonLibrary {
public:
    // Throws std::runtime_error with the loader's message when the file cannot be loaded or
    // has no entry.
    explicit AddonLibrary(const std::string& path);
    ~AddonLibrary();
    AddonLibrary(const AddonLibrary&) = delete;
    AddonLibrary& operator=(const AddonLibrary&) = delete;

    _CrttiLoadAddonFunc Entry() const { return entry_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    void* handle_;
    _CrttiLoadAddonFunc entry_;
};

}  // namespace Host
