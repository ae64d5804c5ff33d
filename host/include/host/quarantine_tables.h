#pragma once

#include "abi/quarantine.h"
#include "host/component_registry.h"

namespace Host {

// The four interface tables a loaded quarantine add-on registered. They live inside its
// component: valid until the component is destroyed.
struct QuarantineTables {
    _QuarantineInterface* quarantine;
    _QuarantineLowerInterface* lower;
    _QuarantineCleansetInterface* cleanset;
    _QuarantineSampleUploadInterface* sampleUpload;
};

// The table registered under `identifier` that follows `version` and offers at least
// `operations` slots; throws std::runtime_error saying which of these it lacks.
_CrttiInterface* RequestTable(const ComponentRegistry& registry, const char* identifier, uint32_t version,
                              uint32_t operations);

// Throws std::runtime_error naming the first table that is not registered, follows another
// version, or offers fewer operations than its version in abi/quarantine.h lays out.
QuarantineTables FindQuarantineTables(const ComponentRegistry& registry);

}  // namespace Host
