#pragma once

#include <string>

#include "abi/crtti.h"

namespace Host {

// Objects that host operations hand out; the receiver frees each with its release slot.
// Both copy what they are given.
_CrttiBuffer* NewBuffer(const void* data, size_t size);
_CrttiError* NewError(const std::string& message);

}  // namespace Host
