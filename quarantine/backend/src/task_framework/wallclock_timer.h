#pragma once

#include <cstdint>
#include <memory>

#include "common/event_condvar.h"
#include "common/non_copyable.h"
#include "common/os_time.h"

namespace Quarantine {

// What the timeout service of the execution engine sleeps on: an alarm at a wall-clock
// time (a change of the system clock moves the moment it fires), a time-out measured on
// the monotonic clock, and an explicit wake.
class WallClockTimer : public Common::NonCopyable {
public:
    virtual ~WallClockTimer() = default;

    // Both return true when woken (by the alarm or ResetAndWake), false on time-out.
    virtual bool SetAlarmAndWaitWithTimeout(const Common::TimeValue& alarm, uint32_t timeoutMilliseconds) = 0;
    virtual bool WaitWitoutAlarmWithTimeout(uint32_t timeoutMilliseconds) = 0;
    // Any thread may end a wait early. A wake that comes while nobody waits ends the next
    // wait at once, so a caller that changed what the waiter is waiting for is never missed.
    virtual void ResetAndWake() = 0;
};

class WallClockTimerBase : public WallClockTimer {
public:
    bool SetAlarmAndWaitWithTimeout(const Common::TimeValue& alarm, uint32_t timeoutMilliseconds) override;
    bool WaitWitoutAlarmWithTimeout(uint32_t timeoutMilliseconds) override;
    void ResetAndWake() override;

    // At most one alarm is armed; arming replaces the previous one.
    virtual void ArmTimer(const Common::TimeValue& alarm) = 0;
    // Once it returns, no handler of an earlier alarm can run any more.
    virtual void DisarmTimer() = 0;

protected:
    // For the alarm's handler.
    void Wake() { wake_.Set(); }

private:
    Common::Event wake_{false, false};
};

// The kernel's one-shot alarm behind the timer, as seen by the timer's handler thread.
// The real one is a CLOCK_REALTIME timerfd; tests substitute it to play clock changes.
class WallClockAlarmSource : public Common::NonCopyable {
public:
    enum class Signal { None, Expired, ClockChanged };

    virtual ~WallClockAlarmSource() = default;
    // Readable whenever Consume has a signal to hand out.
    virtual int Descriptor() const = 0;
    // Fires once at the absolute wall-clock time (at once when it has passed); replaces an
    // earlier setting together with any signal it had not handed out. Throws Common::Error.
    virtual void Set(const Common::TimeValue& when) = 0;
    virtual void Clear() = 0;
    // The next signal, None when there is none (never blocks).
    virtual Signal Consume() = 0;
};

std::unique_ptr<WallClockAlarmSource> CreateRealTimeAlarmSource();

// Both start the timer's handler thread; they throw Common::Error when they cannot.
std::unique_ptr<WallClockTimer> CreateWallClockTimer();
std::unique_ptr<WallClockTimerBase> CreateWallClockTimer(std::unique_ptr<WallClockAlarmSource> source);

}  // namespace Quarantine
