#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "common/error.h"

namespace CommonTest {

// The text a POSIX error adds to a message.
inline std::string PosixText(int errnum) {
    return "errno " + std::to_string(errnum) + ": " + std::strerror(errnum);
}

// The error thrown by `call`, or success when it threw none.
inline Common::Error Thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

}  // namespace CommonTest
