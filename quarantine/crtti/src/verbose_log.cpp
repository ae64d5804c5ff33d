#include <algorithm>

#include "common/escaped_text.h"
#include "common/os_time.h"
#include "quarantine/crtti/component.h"

namespace Quarantine {
namespace {

const char* LevelMarker(int32_t level) {
    static const char* const markers[] = {" | D | ", " | I | ", " | W | ", " | E | "};
    return markers[std::clamp<int32_t>(level, -1, 2) + 1];
}

}  // namespace

void QuarantineComponent::VerboseLog(int32_t level, const std::string& text) {
    if (!verboseLog_) {
        return;
    }
    try {
        const std::string line =
            Common::FormatTimeISO(Common::TimeNowUtc(),
                                  MINICMN_TIME_ISO_LOCAL | MINICMN_TIME_ISO_MICROSECONDS) +
            LevelMarker(level) + Common::EscapeControlCharacters(text) + "\n";
        // One write at the end of the file, so lines of concurrent callers do not interleave; a
        // file name in the text cannot start a line of its own.
        verboseLog_->Write(line.data(), line.size());
    } catch (...) {
        // The verbose log is a diagnostic aid: losing a line must not disturb the caller.
    }
}

}  // namespace Quarantine
