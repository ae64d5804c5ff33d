#pragma once

namespace Quarantine {

// Levels of the backend's log callback.
inline constexpr int LOG_INFO = 0;
inline constexpr int LOG_WARNING = 1;
inline constexpr int LOG_ERROR = 2;

}  // namespace Quarantine
