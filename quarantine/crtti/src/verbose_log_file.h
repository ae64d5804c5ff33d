#pragma once

#include <memory>
#include <string>

#include "common/stream.h"

namespace Quarantine {

// The verbose log file, opened to append (created with mode 0644 when missing), never through
// a symbolic link and only when it is a regular file. Each Write goes to the end of the file
// at once. Throws Common::Error "cannot open/create the verbose log '<path>'" with the cause.
std::unique_ptr<Common::WriteStream> OpenVerboseLogFile(const std::string& path);

}  // namespace Quarantine
