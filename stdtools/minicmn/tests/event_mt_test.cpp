/*
 * Tests an event built on a mutex and a condition variable, in manual-reset and auto-reset form,
 * within one thread and across several. The Event wrapper ties init and delete to scope, so the
 * tests join their threads before the events those threads use are destroyed. Timed waits return
 * nonzero when the event was set and zero when time ran out.
 */
#include "minicmn/event_condvar.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "minicmn/os_time.h"

namespace {

class Event {
public:
    Event(bool manual, bool set) { minicmn_EventInit(&event_, manual, set); }
    ~Event() { minicmn_EventDelete(&event_); }
    minicmn_Event* get() { return &event_; }

private:
    minicmn_Event event_;
};

// With a time-out of zero the wait reports the current state. A successful wait clears an
// auto-reset event but leaves a manual-reset one set, which is the only difference between the
// first two rows.
TEST(Event, ZeroTimeoutOnlyTests) {
    struct Case {
        bool manual;
        bool set;
        bool result;
        bool still_set;
    } cases[] = {
        {false, true, true, false},
        {true, true, true, true},
        {false, false, false, false},
        {true, false, false, false},
    };
    for (const auto& c : cases) {
        Event event(c.manual, c.set);
        EXPECT_EQ(minicmn_EventWaitWithTimeout(event.get(), 0) != 0, c.result);
        EXPECT_EQ(event.get()->signalled != 0, c.still_set) << "manual " << c.manual << " set " << c.set;
    }
}

TEST(Event, ResetClearsAndSetWakesAWaiter) {
    Event event(true, true);
    minicmn_EventReset(event.get());
    EXPECT_FALSE(minicmn_EventWaitWithTimeout(event.get(), 0));

    Event started(true, false);
    std::thread waiter([&] {
        minicmn_EventSet(started.get());
        minicmn_EventWait(event.get());
    });
    // This shows that the thread is running, not that it already waits. Either order works, since
    // a manual-reset event stays set for a waiter that comes late.
    minicmn_EventWait(started.get());
    minicmn_EventSet(event.get());
    waiter.join();
    EXPECT_TRUE(minicmn_EventWaitWithTimeout(event.get(), 0));  // manual reset: still set
}

TEST(Event, TimedWaitEndsAtItsDeadline) {
    Event event(false, false);
    uint64_t start = minicmn_GetMonotonicTimeInMilliseconds();
    EXPECT_FALSE(minicmn_EventWaitWithTimeout(event.get(), 120));
    // Only the lower bound is checked, because a busy machine may wake the thread late.
    EXPECT_GE(minicmn_GetMonotonicTimeInMilliseconds() - start, 120u);
}

TEST(Event, WakeUpsWithTheFlagClearDoNotRestartTheTimeout) {
    // A stream of wake-ups that find the flag clear (as after another waiter consumed an
    // auto-reset setting) used to restart the full time-out each time, so the wait below
    // would outlast the whole stream.
    Event event(false, false);
    std::atomic<bool> done{false};
    std::thread pulser([&] {
        // The limit ends the stream even if the wait never does. A wake-up comes about every 5 ms,
        // so a 200 ms time-out that started afresh each time would last the full 20 seconds, well
        // over the 10 seconds allowed below.
        uint64_t until = minicmn_GetMonotonicTimeInMilliseconds() + 20000;
        while (!done && minicmn_GetMonotonicTimeInMilliseconds() < until) {
            // Broadcasts without setting signalled, so the waiter wakes up and finds nothing to
            // consume.
            pthread_mutex_lock(&event.get()->mutex);
            pthread_cond_broadcast(&event.get()->cond);
            pthread_mutex_unlock(&event.get()->mutex);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    uint64_t start = minicmn_GetMonotonicTimeInMilliseconds();
    EXPECT_FALSE(minicmn_EventWaitWithTimeout(event.get(), 200));
    uint64_t elapsed = minicmn_GetMonotonicTimeInMilliseconds() - start;
    done = true;
    pulser.join();
    EXPECT_GE(elapsed, 200u);
    EXPECT_LT(elapsed, 10000u);
}

TEST(Event, AutoResetSettingIsConsumedByOneWaiter) {
    Event event(false, false);
    Event woke(false, false);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            minicmn_EventWait(event.get());
            // Counted before woke is set, so the main thread sees the new value as soon as its own
            // wait returns.
            ++woken;
            minicmn_EventSet(woke.get());
        });
    }
    for (int round = 1; round <= 3; ++round) {
        minicmn_EventSet(event.get());
        minicmn_EventWait(woke.get());
        // The setting is used up: nobody else may get through until the next one.
        Event never(false, false);
        // Nobody sets this event, so the wait is just a 30 ms pause in which a second waiter let
        // through by mistake could raise the count above the round number.
        minicmn_EventWaitWithTimeout(never.get(), 30);
        EXPECT_EQ(woken.load(), round);
        EXPECT_FALSE(minicmn_EventWaitWithTimeout(event.get(), 0));
    }
    for (auto& waiter : waiters) waiter.join();
}

TEST(Event, TimedWaitSeesASetFromAnotherThread) {
    Event event(false, false);
    Event ready(true, false);
    std::thread setter([&] {
        minicmn_EventWait(ready.get());
        minicmn_EventSet(event.get());
    });
    minicmn_EventSet(ready.get());
    // The minute is only a cap: the wait ends with the setting, and an earlier setting is kept
    // until it is consumed.
    EXPECT_TRUE(minicmn_EventWaitWithTimeout(event.get(), 60000));
    EXPECT_FALSE(minicmn_EventWaitWithTimeout(event.get(), 0));  // consumed
    setter.join();
}

}  // namespace
