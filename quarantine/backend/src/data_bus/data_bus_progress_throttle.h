#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace Quarantine {

// Decides which progress reports of running activities reach the progress table: the first,
// then one a quarter second after the last write; the others are held back, and the last of
// them is written with the activity's completion (in the same transaction). A quarantine
// reports every 64 KiB block, and one commit per block would cost more than the copy itself;
// a small file's three reports (start, archived, deleted) were three commits of their own.
// Safe to use from several threads.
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
        uint64_t writtenAt = 0;
        std::optional<Progress> unwritten;
    };

    const Clock clock_;
    std::mutex mutex_;
    std::map<std::string, Mark> marks_;
};

}  // namespace Quarantine
