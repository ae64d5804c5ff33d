#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace Quarantine {

// Decides which progress reports of running activities reach the progress table: the first
// and the last (done = total) always, others only when the percentage changed or a quarter
// second passed since the last write. A quarantine reports every 64 KiB block, and one commit
// per block would cost more than the copy itself. Safe to use from several threads.
class ProgressThrottle {
public:
    using Progress = std::pair<uint64_t, uint64_t>;  // done, total
    // Milliseconds of a clock that never goes back.
    using Clock = std::function<uint64_t()>;

    static constexpr uint64_t WRITE_INTERVAL_MILLISECONDS = 250;

    explicit ProgressThrottle(Clock clock);

    // True when the report is to be written now; otherwise it is kept as the activity's
    // unwritten progress.
    bool ShouldWrite(const std::string& activityID, uint64_t done, uint64_t total);
    // The report that was held back last, if any; the activity is forgotten.
    std::optional<Progress> Finish(const std::string& activityID);

private:
    struct Mark {
        uint64_t percent = 0;
        uint64_t writtenAt = 0;
        std::optional<Progress> unwritten;
    };

    const Clock clock_;
    std::mutex mutex_;
    std::map<std::string, Mark> marks_;
};

}  // namespace Quarantine
