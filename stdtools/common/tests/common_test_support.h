#pragma once

#include <cstring>
#include <string>

#include "testsupport/thrown_error.h"

namespace CommonTest {

// The text a POSIX error adds to a message.
inline std::string PosixText(int errnum) {
    return "errno " + std::to_string(errnum) + ": " + std::strerror(errnum);
}

using TestSupport::Thrown;

}  // namespace CommonTest
