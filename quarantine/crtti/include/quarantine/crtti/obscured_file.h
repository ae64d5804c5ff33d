#pragma once

#include <string>

#include "abi/crtti.h"

namespace Quarantine {

// The content of a file kept obscured on disk, decoded by the host's "crtti/obscure"
// interface. Zero bytes of the decoded content are kept. A file that cannot be read fails
// with the file error; a decoding failure with "Can't read obscured data from file '...'"
// and the host's message.
std::string ReadObscuredFile(_CrttiObscureInterface& obscure, const std::string& path);

}  // namespace Quarantine
