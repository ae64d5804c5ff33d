/*
 * Limits progress writes per activity: the first report passes, then one per interval, and a
 * held-back report replaces the previous one until Finish hands it over and forgets the activity.
 */
#include "data_bus/data_bus_progress_throttle.h"

namespace Quarantine {

ProgressThrottle::ProgressThrottle(Clock clock) : clock_(std::move(clock)) {}

bool ProgressThrottle::ShouldWrite(const std::string& activityID, uint64_t done, uint64_t total) {
    const uint64_t now = clock_();
    std::lock_guard<std::mutex> lock(mutex_);
    const auto mark = marks_.find(activityID);
    const bool write = mark == marks_.end() || now - mark->second.writtenAt >= WRITE_INTERVAL_MILLISECONDS;
    if (write) {
        // Clears the held-back report too, so Finish can't return numbers older than the ones
        // written now.
        marks_[activityID] = Mark{now, std::nullopt};
    } else {
        mark->second.unwritten.emplace(done, total);
    }
    return write;
}

std::optional<ProgressThrottle::Progress> ProgressThrottle::Finish(const std::string& activityID) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto mark = marks_.find(activityID);
    if (mark == marks_.end()) {
        return std::nullopt;
    }
    std::optional<Progress> unwritten = mark->second.unwritten;
    marks_.erase(mark);
    return unwritten;
}

}  // namespace Quarantine
