#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "abi/crtti.h"

namespace Host {

// The host's _CrttiLogger: every line goes to an output stream (standard error, a file, or
// none) and, when asked, is kept so that tests and tools can read it back. Components log
// from any thread.
class Logger {
public:
    struct Line {
        int32_t level;
        std::string tag;
        std::string text;
    };
    // Sees every line, on the thread that logs it, after the line was written and kept. It may
    // block that thread (a driver stopping the add-on at a chosen point does).
    using Observer = std::function<void(const Line& line)>;

    // How a line is written: with its time and level name (a file of its own), or with only a
    // "<N>" syslog priority in front (standard error read by the journal, which adds the time).
    enum class Format { Stamped, Journal };

    // The most lines kept for Lines(); older ones are dropped, half of them at a time.
    static constexpr size_t MAX_KEPT_LINES = 8192;

    // `out` is not owned; null writes nowhere.
    explicit Logger(std::FILE* out = stderr, bool keepLines = true);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    _CrttiLogger* Record() { return &record_; }

    void Log(int32_t level, const std::string& tag, const std::string& text);
    std::vector<Line> Lines() const;
    // How many lines were kept so far, dropped ones included: a mark for LinesSince.
    uint64_t KeptCount() const;
    // The kept lines that came after `mark` (those still held).
    std::vector<Line> LinesSince(uint64_t mark) const;
    // True when some kept line has this level and contains `fragment`.
    bool Contains(int32_t level, const std::string& fragment) const;
    // Waits until Contains(level, fragment) holds, at most `timeout`; the final answer. Only
    // kept lines count.
    bool WaitFor(int32_t level, const std::string& fragment, std::chrono::milliseconds timeout) const;

    // Writes the following lines to `out` (not owned; null for nowhere) in `format`. The
    // previous stream is no longer used once this returns, so it may be closed then.
    void SetOutput(std::FILE* out, Format format);

    // Replaces the observer (an empty one removes it). Set it before the component logs.
    void SetObserver(Observer observer);

    // "DEBUG", "INFO", "WARNING" or "ERROR"; levels below 0 are debug, above 2 error.
    static const char* LevelName(int32_t level);
    // The syslog priority of a level: 7 debug, 6 info, 4 warning, 3 error.
    static int SyslogPriority(int32_t level);

private:
    static void LogSlot(_CrttiLogger* self, int32_t level, const char* tag, const char* text);
    void Write(int32_t level, const std::string& tag, const std::string& text);
    bool ContainsLocked(int32_t level, const std::string& fragment) const;

    _CrttiLogger record_;
    std::FILE* out_;  // guarded by mutex_
    Format format_ = Format::Stamped;  // guarded by mutex_
    bool keepLines_;
    Observer observer_;
    mutable std::mutex mutex_;
    mutable std::condition_variable lineAdded_;
    std::vector<Line> lines_;
    uint64_t dropped_ = 0;  // lines no longer in lines_, guarded by mutex_
};

}  // namespace Host
