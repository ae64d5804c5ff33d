#pragma once

#include "common/unique_fd.h"

namespace Host::DmCore {

using Common::UniqueFd;

}  // namespace Host::DmCore
