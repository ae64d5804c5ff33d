// An add-on file for the daemon's tests, to hold a daemon at the start of its add-on: its entry
// waits until the test opens the FIFO named by $QT_TEST_ADDON_GATE for writing, then loads the
// add-on file and hands over to its entry.

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "abi/crtti.h"

extern "C" __attribute__((visibility("default"))) int32_t CrttiLoadAddon(_CrttiComponentRegistry* registry,
                                                                         _CrttiConfig* config,
                                                                         _CrttiLogger* logger) {
    if (const char* gate = std::getenv("QT_TEST_ADDON_GATE")) {
        const int fd = ::open(gate, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return -1;
        }
        ::close(fd);
    }
    void* addon = ::dlopen(QT_ADDON_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    void* entry = addon ? ::dlsym(addon, CRTTI_LOAD_ADDON_SYMBOL) : nullptr;
    if (!entry) {
        return -1;
    }
    return reinterpret_cast<_CrttiLoadAddonFunc>(entry)(registry, config, logger);
}
