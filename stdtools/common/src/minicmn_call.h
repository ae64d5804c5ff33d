#pragma once

#include "common/error.h"
#include "minicmn/error.h"

namespace Common {

// Calls a minicmn function through `call`, which gets the error out-parameter and returns the
// function's result (0, or -1 / a StreamIO code), and throws its error on failure. The result
// is taken before the error is looked at: a function argument list would not order the two.
template <typename Call>
void CallMinicmn(Call&& call) {
    minicmn_Error* error = nullptr;
    const int result = call(&error);
    ThrowIfFailed(result, error, __FILE__, __LINE__);
}

}  // namespace Common
