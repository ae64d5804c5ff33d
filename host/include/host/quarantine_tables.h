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

// Throws std::runtime_error naming the first table that is not registered or offers fewer
// operations than abi/quarantine.h lays out.
QuarantineTables FindQuarantineTables(const ComponentRegistry& registry);

}  // namespace Host
