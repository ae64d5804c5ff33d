#pragma once

#include <cstdint>

#include "common/non_copyable.h"
#include "minicmn/event_condvar.h"

namespace Common {

// A flag that threads wait for. Set wakes every waiter; a manual-reset event stays set until
// Reset, an auto-reset event is cleared by the one wait that consumes the setting.
class Event : public NonCopyable {
public:
    Event(bool manual_reset, bool initially_set) { minicmn_EventInit(&event_, manual_reset, initially_set); }
    ~Event() { minicmn_EventDelete(&event_); }

    void Set() { minicmn_EventSet(&event_); }
    void Reset() { minicmn_EventReset(&event_); }
    void Wait() { minicmn_EventWait(&event_); }
    // True when the event was set within timeout_ms milliseconds of the call; 0 only tests it.
    bool WaitWithTimeout(uint32_t timeout_ms) {
        return minicmn_EventWaitWithTimeout(&event_, timeout_ms) != 0;
    }

private:
    minicmn_Event event_;
};

}  // namespace Common
