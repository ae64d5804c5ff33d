// Reads the input as the setup file of a state directory, as the tool does before it starts
// the add-on. Every failure must be a std::runtime_error; what is read holds absolute paths
// and a password.

#include <cstdint>
#include <stdexcept>

#include "cli/state_home.h"
#include "private_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CliFuzz::WriteNote("quarantine.yaml", data, size);
    QuarantineCtl::StateSetup setup;
    try {
        setup = QuarantineCtl::ReadStateSetup(CliFuzz::PrivateHome());
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const std::string* path : {&setup.storagePath, &setup.dataPath}) {
        if (path->empty() || (*path)[0] != '/') {
            CliFuzz::Fail("a setup path that is not absolute: '" + *path + "'");
        }
    }
    if (setup.archivePassword.empty()) {
        CliFuzz::Fail("no archive password");
    }
    return 0;
}
