// Reads the input as the maintenance file's text and selects the hashes it lists. Beyond what
// the sanitizers see: each selected hash is 32 upper-case hexadecimal digits that the text
// lists (in any letter case).

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "common/error.h"
#include "maintenance_addon/maintenance_selection.h"

namespace {

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "%s\n", what.c_str());
    abort();
}

bool IsUpperHexMd5(const std::string& hash) {
    if (hash.size() != 32) {
        return false;
    }
    for (const char c : hash) {
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) {
            return false;
        }
    }
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::set<std::string> hashes;
    try {
        hashes = Quarantine::SelectMaintenanceHashes(text, [](int, const std::string&) {});
    } catch (const Common::Error&) {
        return 0;
    }
    const std::string upper = Upper(text);
    for (const std::string& hash : hashes) {
        if (!IsUpperHexMd5(hash) || upper.find(hash) == std::string::npos) {
            Fail("selected '" + hash + "', which is no MD5 hash of the text");
        }
    }
    return 0;
}
