#pragma once

#include <cstdint>
#include <string>

#include "abi/crtti.h"

namespace Quarantine {

// The tag of every line the add-on writes to the host logger.
inline constexpr char HOST_LOG_TAG[] = "quarantine";

// One line through the host logger; nothing without a logger. Never throws.
void LogToHost(_CrttiLogger* logger, int32_t level, const std::string& text) noexcept;

// Text of the exception being handled (call only inside a catch block): the compact text
// of a Common::Error, what() of a standard exception.
std::string DescribeCurrentException();

}  // namespace Quarantine
