#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "quarantine/core/quarantine_core.h"
#include "testsupport/driver_manager.h"
#include "testsupport/files.h"

namespace CoreTest {

using TestSupport::DriverManager;
using TestSupport::PseudoRandomBytes;
using TestSupport::ReadFile;
using TestSupport::WriteFile;

// The text of the error `action` throws, or "no error".
inline std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const Common::Error& error) {
        return error.ToCompactString();
    }
    return "no error";
}

}  // namespace CoreTest
