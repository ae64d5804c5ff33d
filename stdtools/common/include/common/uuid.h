#pragma once

#include <string>

namespace Common {

// A new random (version 4) UUID as lower-case 8-4-4-4-12 text.
std::string NewUuidAsStringLower();

// True when text is a UUID in 8-4-4-4-12 hexadecimal form, digits of either case.
bool IsUuid(const std::string& text);

}  // namespace Common
