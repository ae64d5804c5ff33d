/*
 * Looks up the four quarantine interfaces in the registry and returns them as typed function
 * tables. Each has to be registered and offer at least the number of operations asked for. The
 * first lookup that fails throws, so a caller gets all four tables or an exception.
 */
#include "host/quarantine_tables.h"

#include <stdexcept>
#include <string>

namespace Host {
namespace {

// The count is a minimum: if 5 operations are needed, a table with 6 passes and one with 4 throws.
template <typename Table>
Table* FindTable(const ComponentRegistry& registry, const char* identifier, uint32_t operations) {
    _CrttiInterface* header = registry.FindInterface(identifier);
    if (!header) {
        throw std::runtime_error(std::string("the add-on registered no '") + identifier + "' interface");
    }
    // Slots past the count are not the add-on's: a shorter table must not be called through.
    if (header->operation_count < operations) {
        throw std::runtime_error(std::string("the add-on's '") + identifier + "' interface offers " +
                                 std::to_string(header->operation_count) + " operations, not " +
                                 std::to_string(operations));
    }
    // Relies on Table starting with the _CrttiInterface header and on identifier naming that same
    // type; the compiler can't check that the two belong together.
    return reinterpret_cast<Table*>(header);
}

}  // namespace

QuarantineTables FindQuarantineTables(const ComponentRegistry& registry) {
    // Braced initializers run from left to right, so if several interfaces are missing, the error
    // names the first one in this list.
    return {FindTable<_QuarantineInterface>(registry, QUARANTINE_INTERFACE, QUARANTINE_INTERFACE_OPERATIONS),
            FindTable<_QuarantineLowerInterface>(registry, QUARANTINE_LOWER_INTERFACE,
                                                 QUARANTINE_LOWER_INTERFACE_OPERATIONS),
            FindTable<_QuarantineCleansetInterface>(registry, QUARANTINE_CLEANSET_INTERFACE,
                                                    QUARANTINE_CLEANSET_INTERFACE_OPERATIONS),
            FindTable<_QuarantineSampleUploadInterface>(registry, QUARANTINE_SAMPLE_UPLOAD_INTERFACE,
                                                        QUARANTINE_SAMPLE_UPLOAD_INTERFACE_OPERATIONS)};
}

}  // namespace Host
