#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "common/error.h"
#include "common/thread.h"
#include "task_framework/wallclock_timer.h"

namespace Quarantine {
namespace {

// The alarm's handler runs on a thread of the timer's own, which sleeps in poll(2) on the
// alarm source and a stop descriptor. It acts only under the timer's mutex and only while
// the alarm is armed, so once DisarmTimer has cleared the flag (under that mutex) no
// handler of the old alarm can run.
class WallClockTimerLinux final : public WallClockTimerBase {
public:
    explicit WallClockTimerLinux(std::unique_ptr<WallClockAlarmSource> source) : source_(std::move(source)) {
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_ < 0) {
            const int error = errno;
            throw COMMON_LOGIC_ERROR("timer queue: eventfd failed").AddSubError(COMMON_POSIX_ERROR(error));
        }
        try {
            handler_ = Common::CreateThread("quarantine.wclk", 0, [this] { RunHandler(); });
        } catch (...) {
            ::close(stop_);
            throw;
        }
    }

    ~WallClockTimerLinux() override {
        DisarmTimer();
        const uint64_t one = 1;
        while (::write(stop_, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        handler_.Join();
        ::close(stop_);
    }

    void ArmTimer(const Common::TimeValue& alarm) override {
        std::lock_guard<std::mutex> lock(mutex_);
        alarm_ = alarm;
        armed_ = true;
        try {
            source_->Set(alarm);
        } catch (...) {
            armed_ = false;
            throw;
        }
    }

    void DisarmTimer() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (armed_) {
            armed_ = false;
            source_->Clear();
        }
    }

private:
    void RunHandler() {
        pollfd descriptors[2] = {{source_->Descriptor(), POLLIN, 0}, {stop_, POLLIN, 0}};
        for (;;) {
            if (::poll(descriptors, 2, -1) < 0) {
                if (errno == EINTR || errno == ENOMEM) {
                    continue;
                }
                std::abort();  // only a broken descriptor array gets here
            }
            if (descriptors[1].revents != 0) {
                return;
            }
            if (descriptors[0].revents != 0) {
                HandleSignal();
            }
        }
    }

    void HandleSignal() {
        std::lock_guard<std::mutex> lock(mutex_);
        switch (source_->Consume()) {
            case WallClockAlarmSource::Signal::None:
                return;
            case WallClockAlarmSource::Signal::ClockChanged:
                // The kernel may have dropped an expiry together with the notice; setting the
                // same absolute time again fires at once when the new clock has passed it.
                if (armed_) {
                    try {
                        source_->Set(alarm_);
                    } catch (const Common::Error&) {
                        // Let the waiter look at its schedule; it arms the alarm anew.
                        armed_ = false;
                        Wake();
                    }
                }
                return;
            case WallClockAlarmSource::Signal::Expired:
                if (armed_) {
                    armed_ = false;
                    Wake();
                }
                return;
        }
    }

    const std::unique_ptr<WallClockAlarmSource> source_;
    int stop_ = -1;
    std::mutex mutex_;
    bool armed_ = false;  // guarded by mutex_
    Common::TimeValue alarm_;
    Common::Thread handler_;
};

}  // namespace

std::unique_ptr<WallClockTimer> CreateWallClockTimer() {
    return CreateWallClockTimer(CreateRealTimeAlarmSource());
}

std::unique_ptr<WallClockTimerBase> CreateWallClockTimer(std::unique_ptr<WallClockAlarmSource> source) {
    return std::make_unique<WallClockTimerLinux>(std::move(source));
}

}  // namespace Quarantine
