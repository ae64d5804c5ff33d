#pragma once

#include <cstddef>
#include <string>

namespace EasyUrl {

// Length of a leading "name:/" scheme part (the name and ':'), 0 when the text has none.
// The name is a letter followed by letters, digits, '+', '-' or '.'.
size_t SchemePartLength(const std::string& text);

}  // namespace EasyUrl
