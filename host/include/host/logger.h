#pragma once

#include <cstdint>
#include <cstdio>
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

    // `out` is not owned; null writes nowhere.
    explicit Logger(std::FILE* out = stderr, bool keepLines = true);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    _CrttiLogger* Record() { return &record_; }

    void Log(int32_t level, const std::string& tag, const std::string& text);
    std::vector<Line> Lines() const;
    // True when some kept line has this level and contains `fragment`.
    bool Contains(int32_t level, const std::string& fragment) const;

    // "DEBUG", "INFO", "WARNING" or "ERROR"; levels below 0 are debug, above 2 error.
    static const char* LevelName(int32_t level);

private:
    static void LogSlot(_CrttiLogger* self, int32_t level, const char* tag, const char* text);

    _CrttiLogger record_;
    std::FILE* out_;
    bool keepLines_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace Host
