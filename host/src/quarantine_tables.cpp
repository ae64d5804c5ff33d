#include "host/quarantine_tables.h"

#include <stdexcept>
#include <string>

namespace Host {

_CrttiInterface* RequestTable(const ComponentRegistry& registry, const char* identifier, uint32_t version,
                              uint32_t operations) {
    _CrttiInterface* header = registry.RequestInterface(identifier, version);
    if (!header) {
        const _CrttiInterface* other = registry.FindInterface(identifier);
        if (!other) {
            throw std::runtime_error(std::string("the add-on registered no '") + identifier + "' interface");
        }
        throw std::runtime_error(std::string("the add-on's '") + identifier + "' interface is version " +
                                 std::to_string(other->version) + ", not " + std::to_string(version));
    }
    // Slots past the count are not the add-on's: a shorter table must not be called through.
    if (header->operation_count < operations) {
        throw std::runtime_error(std::string("the add-on's '") + identifier + "' interface offers " +
                                 std::to_string(header->operation_count) + " operations, not " +
                                 std::to_string(operations));
    }
    return header;
}

namespace {

template <typename Table>
Table* FindTable(const ComponentRegistry& registry, const char* identifier, uint32_t version,
                 uint32_t operations) {
    return reinterpret_cast<Table*>(RequestTable(registry, identifier, version, operations));
}

}  // namespace

QuarantineTables FindQuarantineTables(const ComponentRegistry& registry) {
    return {FindTable<_QuarantineInterface>(registry, QUARANTINE_INTERFACE, QUARANTINE_INTERFACE_VERSION,
                                            QUARANTINE_INTERFACE_OPERATIONS),
            FindTable<_QuarantineLowerInterface>(registry, QUARANTINE_LOWER_INTERFACE,
                                                 QUARANTINE_LOWER_INTERFACE_VERSION,
                                                 QUARANTINE_LOWER_INTERFACE_OPERATIONS),
            FindTable<_QuarantineCleansetInterface>(registry, QUARANTINE_CLEANSET_INTERFACE,
                                                    QUARANTINE_CLEANSET_INTERFACE_VERSION,
                                                    QUARANTINE_CLEANSET_INTERFACE_OPERATIONS),
            FindTable<_QuarantineSampleUploadInterface>(registry, QUARANTINE_SAMPLE_UPLOAD_INTERFACE,
                                                        QUARANTINE_SAMPLE_UPLOAD_INTERFACE_VERSION,
                                                        QUARANTINE_SAMPLE_UPLOAD_INTERFACE_OPERATIONS)};
}

}  // namespace Host
