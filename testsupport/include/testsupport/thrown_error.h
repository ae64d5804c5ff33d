#pragma once

// What a call throws, for tests of its failures. Exceptions other than Common::Error pass
// through, so that the test reports them as they are.

#include <string>
#include <utility>

#include "common/error.h"

namespace TestSupport {

// The Common::Error that `action` throws, or a success when it throws none.
template <typename Action>
Common::Error Thrown(Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const Common::Error& error) {
        return error;
    }
    return Common::Error();
}

// The compact text of the Common::Error that `action` throws, or "no error"; compare it with
// EXPECT_EQ, or with EXPECT_THAT and a string matcher such as HasSubstr.
template <typename Action>
std::string ThrownText(Action&& action) {
    const Common::Error error = Thrown(std::forward<Action>(action));
    return error.Success() ? "no error" : error.ToCompactString();
}

}  // namespace TestSupport
