#pragma once

#include "abi/quarantine.h"

namespace Quarantine {

class QuarantineComponent;

// The component's four interface records, every slot set; each slot finds the component
// through the record's context and calls its operation of the same name.
_QuarantineInterface MakeQuarantineInterface(QuarantineComponent* component);
_QuarantineLowerInterface MakeLowerInterface(QuarantineComponent* component);
_QuarantineCleansetInterface MakeCleansetInterface(QuarantineComponent* component);
_QuarantineSampleUploadInterface MakeSampleUploadInterface(QuarantineComponent* component);

}  // namespace Quarantine
