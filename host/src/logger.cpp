#include "host/logger.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "common/escaped_text.h"

namespace Host {

Logger::Logger(std::FILE* out, bool keepLines) : record_{this, &LogSlot}, out_(out), keepLines_(keepLines) {}

void Logger::Log(int32_t level, const std::string& tag, const std::string& text) {
    Write(level, tag, text);
    lineAdded_.notify_all();
    // The mutex is free again here, so an observer can call Lines or Contains without a deadlock.
    if (observer_) {
        observer_(Line{level, tag, text});
    }
}

void Logger::Write(int32_t level, const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keepLines_) {
        // A service logs for months: the oldest half goes once the cap is reached.
        if (lines_.size() >= MAX_KEPT_LINES) {
            lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(MAX_KEPT_LINES / 2));
            dropped_ += MAX_KEPT_LINES / 2;
        }
        lines_.push_back(Line{level, tag, text});
    }
    if (out_ && format_ == Format::Journal) {
        std::fprintf(out_, "<%d>[%s] %s\n", SyslogPriority(level), Common::EscapeControlCharacters(tag).c_str(),
                     Common::EscapeControlCharacters(text).c_str());
        std::fflush(out_);
    } else if (out_) {
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::fprintf(out_, "%s.%06ld %-7s [%s] %s\n", stamp, static_cast<long>(now.tv_usec), LevelName(level),
                     Common::EscapeControlCharacters(tag).c_str(), Common::EscapeControlCharacters(text).c_str());
        std::fflush(out_);
    }
}

std::vector<Logger::Line> Logger::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

uint64_t Logger::KeptCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_ + lines_.size();
}

std::vector<Logger::Line> Logger::LinesSince(uint64_t mark) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t skip = mark > dropped_ ? std::min<uint64_t>(mark - dropped_, lines_.size()) : 0;
    return std::vector<Line>(lines_.begin() + static_cast<std::ptrdiff_t>(skip), lines_.end());
}

bool Logger::Contains(int32_t level, const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ContainsLocked(level, fragment);
}

bool Logger::WaitFor(int32_t level, const std::string& fragment, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before the first wait, so a line stored earlier counts, and again
    // after each wakeup. The result is false if the timeout passes without a match.
    return lineAdded_.wait_for(lock, timeout, [&] { return ContainsLocked(level, fragment); });
}

void Logger::SetOutput(std::FILE* out, Format format) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ = out;
    format_ = format;
}

// Log reads observer_ without the mutex, so set it before other threads log.
void Logger::SetObserver(Observer observer) { observer_ = std::move(observer); }

bool Logger::ContainsLocked(int32_t level, const std::string& fragment) const {
    for (const Line& line : lines_) {
        if (line.level == level && line.text.find(fragment) != std::string::npos) {
            return true;
        }
    }
    return false;
}

const char* Logger::LevelName(int32_t level) {
    // Levels are ordered numbers: whatever lies below INFO prints as DEBUG, and a value above it
    // that is not WARNING prints as ERROR.
    if (level < CRTTI_LOG_INFO) {
        return "DEBUG";
    }
    switch (level) {
        case CRTTI_LOG_INFO:
            return "INFO";
        case CRTTI_LOG_WARNING:
            return "WARNING";
        default:
            return "ERROR";
    }
}

int Logger::SyslogPriority(int32_t level) {
    if (level < CRTTI_LOG_INFO) {
        return 7;
    }
    switch (level) {
        case CRTTI_LOG_INFO:
            return 6;
        case CRTTI_LOG_WARNING:
            return 4;
        default:
            return 3;
    }
}

void Logger::LogSlot(_CrttiLogger* self, int32_t level, const char* tag, const char* text) {
    if (!self || !self->context) {
        return;
    }
    try {
        static_cast<Logger*>(self->context)->Log(level, tag ? tag : "", text ? text : "");
    } catch (...) {
        // A line that cannot be stored (out of memory) is lost; the caller must not notice.
    }
}

}  // namespace Host
