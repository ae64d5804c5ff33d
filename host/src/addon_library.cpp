#include "host/addon_library.h"

#include <dlfcn.h>

#include <stdexcept>

namespace Host {
namespace {

std::string LoaderMessage() {
    const char* message = dlerror();
    return message ? message : "unknown loader error";
}

}  // namespace

AddonLibrary::AddonLibrary(const std::string& path) : path_(path), handle_(nullptr), entry_(nullptr) {
    // Never unmapped, not even by the last dlclose: the threads that called into the add-on and
    // the libraries it brought keep thread-local blocks that would then point into nothing
    // (leak checkers fault on them at exit), and the same file loaded again is the same code.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        throw std::runtime_error("can't load add-on '" + path + "': " + LoaderMessage());
    }
    dlerror();
    void* entry = dlsym(handle_, CRTTI_LOAD_ADDON_SYMBOL);
    if (!entry) {
        const std::string message = LoaderMessage();
        dlclose(handle_);
        throw std::runtime_error("add-on '" + path + "' has no entry " CRTTI_LOAD_ADDON_SYMBOL ": " +
                                 message);
    }
    entry_ = reinterpret_cast<_CrttiLoadAddonFunc>(entry);
}

AddonLibrary::~AddonLibrary() { dlclose(handle_); }

}  // namespace Host
