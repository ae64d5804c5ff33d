#pragma once

#include <string>

#include "minicmn/sds.h"

namespace Common {

// Takes over a dynamic string of the C layer: copies all its bytes (a zero byte included)
// and frees it.
inline std::string AdoptSds(sds text) {
    std::string result(text, sdslen(text));
    sdsfree(text);
    return result;
}

}  // namespace Common
