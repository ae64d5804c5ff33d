#include "host/logger.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <utility>

namespace Host {
namespace {

// The length of the well-formed UTF-8 sequence at `at` (2 to 4 bytes, no overlong form, no
// surrogate, nothing above U+10FFFF), or 0.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4                                  ? 4
                                                                                          : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    const unsigned char second = byte(1);
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F)) {
        return 0;
    }
    return length;
}

// Every line of the log is one line: control characters (C0, DEL, C1), the backslash and bytes
// that are not UTF-8 are escaped, so a file name in a message cannot forge a line or drive
// the terminal of whoever reads the log.
std::string EscapedLogText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto escapeByte = [&out](unsigned char byte) {
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        out += escaped;
    };
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            escapeByte(byte);
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            const size_t length = Utf8SequenceLength(text, at);
            // A C1 control, U+0080 to U+009F, is 0xC2 and a byte below 0xA0: both come out escaped.
            const bool c1Control = byte == 0xC2 && length == 2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
            if (length == 0 || c1Control) {
                escapeByte(byte);
            } else {
                out.append(text, at, length);
                at += length;
                continue;
            }
        }
        ++at;
    }
    return out;
}

}  // namespace

Logger::Logger(std::FILE* out, bool keepLines) : record_{this, &LogSlot}, out_(out), keepLines_(keepLines) {}

void Logger::Log(int32_t level, const std::string& tag, const std::string& text) {
    Write(level, tag, text);
    lineAdded_.notify_all();
    if (observer_) {
        observer_(Line{level, tag, text});
    }
}

void Logger::Write(int32_t level, const std::string& tag, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (keepLines_) {
        lines_.push_back(Line{level, tag, text});
    }
    if (out_ && format_ == Format::Journal) {
        std::fprintf(out_, "<%d>[%s] %s\n", SyslogPriority(level), EscapedLogText(tag).c_str(),
                     EscapedLogText(text).c_str());
        std::fflush(out_);
    } else if (out_) {
        timeval now{};
        gettimeofday(&now, nullptr);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        std::fprintf(out_, "%s.%06ld %-7s [%s] %s\n", stamp, static_cast<long>(now.tv_usec), LevelName(level),
                     EscapedLogText(tag).c_str(), EscapedLogText(text).c_str());
        std::fflush(out_);
    }
}

std::vector<Logger::Line> Logger::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool Logger::Contains(int32_t level, const std::string& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ContainsLocked(level, fragment);
}

bool Logger::WaitFor(int32_t level, const std::string& fragment, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return lineAdded_.wait_for(lock, timeout, [&] { return ContainsLocked(level, fragment); });
}

void Logger::SetOutput(std::FILE* out, Format format) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ = out;
    format_ = format;
}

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
