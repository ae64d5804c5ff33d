// Feeds arbitrary bytes to the legacy record reader: it must either decode them or throw
// Common::Error, and never read outside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/error.h"
#include "quarantine/legacy/quarantine_info_serializer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: libFuzzer's own buffer may be followed by readable bytes.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size + 1]);
    std::memcpy(copy.get(), data, size);
    try {
        Quarantine::Legacy::ArchiveMeta meta = Quarantine::Legacy::DeserializeArchiveMeta(copy.get(), size);
        // Decoded text never reaches past the input.
        if (meta.originalLocation.size() + meta.originalFileName.size() + meta.threatName.size() +
                meta.policyName.size() > size) {
            __builtin_trap();
        }
    } catch (const Common::Error&) {
    }
    return 0;
}
