#pragma once

#include <string>
#include <vector>

#include "common/non_copyable.h"
#include "perform_autorun/autorun_monitor.h"

namespace Quarantine {

// The flag file, created afresh (never through a link or over someone else's file) and
// removed with the object. Throws Common::Error "Can't create temp file: '<path>'".
class AutoRunFlagFile : public Common::NonCopyable {
public:
    explicit AutoRunFlagFile(std::string path);
    ~AutoRunFlagFile();

private:
    const std::string path_;
    int descriptor_ = -1;
};

// What a request file held: its requests in file order, or why it is not acted on.
struct AutoRunRequests {
    std::vector<std::string> requests;
    std::string refusal;       // empty: accepted
    bool regularFile = false;  // else it is refused and must stay where it is
};

// Reads the request file of `directory` as OpenDroppedFile opens it. Objects over
// AUTORUN_MAX_REQUEST_SIZE and whatever lies beyond AUTORUN_MAX_FILE_SIZE are logged and
// skipped. Throws Common::Error when the file cannot be read.
AutoRunRequests LoadAutorunRequests(const std::string& directory, const AutoRunLog& log);

}  // namespace Quarantine
