#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "common/error.h"
#include "task_framework/wallclock_timer.h"

namespace Quarantine {
namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// The failed call's errno, taken before anything else can change it.
Common::Error SystemError(const char* message) {
    const int error = errno;
    return COMMON_LOGIC_ERROR(message).AddSubError(COMMON_POSIX_ERROR(error));
}

// An absolute CLOCK_REALTIME timer follows changes of the clock by itself; cancel-on-set
// additionally reports them, because a read that reports a change also discards an expiry
// that came with it.
class TimerFdAlarmSource final : public WallClockAlarmSource {
public:
    TimerFdAlarmSource() : descriptor_(::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)) {
        if (descriptor_ < 0) {
            throw SystemError("timer queue: timerfd_create failed");
        }
    }
    ~TimerFdAlarmSource() override { ::close(descriptor_); }

    int Descriptor() const override { return descriptor_; }

    void Set(const Common::TimeValue& when) override {
        itimerspec setting{};
        setting.it_value = ToTimespec(when);
        if (::timerfd_settime(descriptor_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &setting, nullptr) !=
            0) {
            throw SystemError("timer queue: timerfd_settime failed");
        }
    }

    void Clear() override {
        const itimerspec disarmed{};
        ::timerfd_settime(descriptor_, 0, &disarmed, nullptr);
    }

    Signal Consume() override {
        uint64_t expirations = 0;
        if (::read(descriptor_, &expirations, sizeof(expirations)) == sizeof(expirations)) {
            return Signal::Expired;
        }
        return errno == ECANCELED ? Signal::ClockChanged : Signal::None;
    }

private:
    // A zero time would disarm the timer and a negative one is refused, so every time at or
    // before the epoch becomes its first nanosecond: long past, it fires at once.
    static timespec ToTimespec(const Common::TimeValue& when) {
        int64_t seconds = 0;
        if (__builtin_add_overflow(when.seconds, when.microseconds / kMicrosecondsPerSecond, &seconds)) {
            seconds = when.seconds < 0 ? INT64_MIN : INT64_MAX;
        }
        int64_t microseconds = when.microseconds % kMicrosecondsPerSecond;
        if (microseconds < 0 && seconds > INT64_MIN) {
            seconds -= 1;
            microseconds += kMicrosecondsPerSecond;
        }
        if (seconds < 0 || (seconds == 0 && microseconds == 0)) {
            return timespec{0, 1};
        }
        return timespec{static_cast<time_t>(seconds), static_cast<long>(microseconds * 1000)};
    }

    const int descriptor_;
};

}  // namespace

std::unique_ptr<WallClockAlarmSource> CreateRealTimeAlarmSource() {
    return std::make_unique<TimerFdAlarmSource>();
}

}  // namespace Quarantine
