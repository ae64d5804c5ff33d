#pragma once

#include <string>
#include <vector>

#include "quarantine/core/quarantine_core.h"
#include "testsupport/driver_manager.h"
#include "testsupport/files.h"
#include "testsupport/thrown_error.h"

namespace CoreTest {

using TestSupport::DriverManager;
using TestSupport::PseudoRandomBytes;
using TestSupport::ReadFile;
using TestSupport::ThrownText;
using TestSupport::WriteFile;

}  // namespace CoreTest
