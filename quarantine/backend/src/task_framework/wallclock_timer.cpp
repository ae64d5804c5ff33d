#include "task_framework/wallclock_timer.h"

namespace Quarantine {

// The wake event is deliberately not reset before a wait: a wake from ResetAndWake that
// arrives between the waiter's last look at its schedule and the wait must end that wait.
// What a stale wake costs is one extra pass of the waiter.

bool WallClockTimerBase::SetAlarmAndWaitWithTimeout(const Common::TimeValue& alarm,
                                                    uint32_t timeoutMilliseconds) {
    DisarmTimer();
    ArmTimer(alarm);
    return wake_.WaitWithTimeout(timeoutMilliseconds);
}

bool WallClockTimerBase::WaitWitoutAlarmWithTimeout(uint32_t timeoutMilliseconds) {
    DisarmTimer();
    return wake_.WaitWithTimeout(timeoutMilliseconds);
}

void WallClockTimerBase::ResetAndWake() {
    DisarmTimer();
    wake_.Set();
}

}  // namespace Quarantine
