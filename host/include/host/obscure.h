#pragma once

#include <memory>

#include "host/component_info.h"

namespace Host {

// "crtti/obscure": on this host files are kept in the clear, so both encode and decode hand
// back the bytes they are given, unchanged (zero bytes included).
std::unique_ptr<InterfaceInstance> NewObscureInterface();

}  // namespace Host
