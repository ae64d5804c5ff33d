#pragma once

#include <string>
#include <string_view>

namespace Common {

// Text that cannot break a line or reach a terminal as a command: the backslash as "\\", a
// line feed as "\n", a tab as "\t", every other control character (C0, DEL and the C1 range)
// and every byte of no well-formed UTF-8 sequence as "\xNN"; everything else as it is. Log
// lines use it so that a file name cannot forge a line of its own.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace Common
