/*
 * Tests the wall-clock timer first with its real alarm, where just bounds on time can be checked,
 * and then through FakeAlarmSource, where the test itself delivers expiries and clock changes.
 * Inject() queues a signal and makes an eventfd readable, upon which the timer fetches the signal
 * with Consume(). The test follows progress with WaitForSets() and WaitForConsumed() instead of
 * sleeping. The timer's waits return true for an alarm or a wake and false for a timeout.
 */
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "common/os_time.h"
#include "task_framework/wallclock_timer.h"

namespace Quarantine {
namespace {

// In milliseconds. It bounds waits that are expected to succeed, so it is used up just when a test
// fails.
constexpr uint32_t kPatience = 60000;
// At least 49 days in milliseconds, so within a test such a wait ends by an alarm or a wake.
constexpr uint32_t kForever = std::numeric_limits<uint32_t>::max();

// Carries whole seconds out of the microseconds: 150 ms after {100, 900000} gives 1050000
// microseconds, hence {101, 50000}. The argument must not be negative, or the remainder could be
// negative too.
Common::TimeValue FromNow(int64_t milliseconds) {
    const Common::TimeValue now = Common::TimeNowUtc();
    const int64_t micros = now.microseconds + milliseconds * 1000;
    return {now.seconds + micros / 1000000, micros % 1000000};
}

bool NotBefore(const Common::TimeValue& time, const Common::TimeValue& than) {
    return time.seconds != than.seconds ? time.seconds > than.seconds
                                        : time.microseconds >= than.microseconds;
}

// ---- The real (timerfd) alarm ------------------------------------------------------------

TEST(WallClockTimerTest, FiresNotBeforeTheAlarmTime) {
    auto timer = CreateWallClockTimer();
    const Common::TimeValue alarm = FromNow(150);
    EXPECT_TRUE(timer->SetAlarmAndWaitWithTimeout(alarm, kPatience));
    EXPECT_TRUE(NotBefore(Common::TimeNowUtc(), alarm));
}

TEST(WallClockTimerTest, AlarmInThePastFiresAtOnce) {
    auto timer = CreateWallClockTimer();
    const Common::TimeValue now = Common::TimeNowUtc();
    // Zero and negative times are the edge cases: a timerfd takes an expiry of zero as a request
    // to disarm and rejects negative seconds. The last entry lies in the previous second, as close
    // to now as its microseconds allow.
    for (const Common::TimeValue& past :
         {Common::TimeValue{now.seconds - 3600, 0}, Common::TimeValue{0, 0}, Common::TimeValue{-5, 0},
          Common::TimeValue{now.seconds - 1, 999999}}) {
        SCOPED_TRACE(past.seconds);
        EXPECT_TRUE(timer->SetAlarmAndWaitWithTimeout(past, kPatience));
    }
}

TEST(WallClockTimerTest, TimesOutWhenNothingComes) {
    auto timer = CreateWallClockTimer();
    EXPECT_FALSE(timer->WaitWitoutAlarmWithTimeout(20));
    EXPECT_FALSE(timer->SetAlarmAndWaitWithTimeout(FromNow(3600 * 1000), 20));
    // A zero timeout polls, and shows that the timed-out waits left no wake behind.
    EXPECT_FALSE(timer->WaitWitoutAlarmWithTimeout(0));
}

TEST(WallClockTimerTest, ResetAndWakeEndsAWaitFromAnotherThread) {
    auto timer = CreateWallClockTimer();
    std::atomic<bool> woken{false};
    std::thread waiter([&] { woken = timer->SetAlarmAndWaitWithTimeout(FromNow(3600 * 1000), kForever); });
    // Nothing makes sure that the waiter is already waiting; the test holds in either order
    // because an early wake is kept.
    timer->ResetAndWake();
    waiter.join();
    EXPECT_TRUE(woken);
}

TEST(WallClockTimerTest, WakeThatComesBeforeTheWaitIsNotLost) {
    auto timer = CreateWallClockTimer();
    timer->ResetAndWake();
    EXPECT_TRUE(timer->WaitWitoutAlarmWithTimeout(kPatience));
    // One wake ends one wait.
    EXPECT_FALSE(timer->WaitWitoutAlarmWithTimeout(0));
    // A kept wake must also survive the setting of an alarm, which lies an hour ahead here and so
    // cannot be what ends the wait.
    timer->ResetAndWake();
    EXPECT_TRUE(timer->SetAlarmAndWaitWithTimeout(FromNow(3600 * 1000), kPatience));
}

// ---- Through a substitute alarm source ---------------------------------------------------

// Plays the kernel: the test decides when the alarm expires or the clock changes.
class FakeAlarmSource : public WallClockAlarmSource {
public:
    // Non-blocking is essential: Drain() reads until a read fails, and would otherwise hang with
    // the mutex held.
    FakeAlarmSource() : descriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeAlarmSource() override { ::close(descriptor_); }

    int Descriptor() const override { return descriptor_; }
    void Set(const Common::TimeValue& when) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sets_.push_back(when);
        // Setting a timerfd likewise discards expirations not yet read. The call also notifies
        // WaitForSets() of the new entry.
        DropPending();
    }
    void Clear() override {
        std::lock_guard<std::mutex> lock(mutex_);
        DropPending();
    }
    Signal Consume() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) {
            return Signal::None;
        }
        const Signal signal = pending_.front();
        pending_.pop_front();
        // The descriptor stays readable until the last queued signal is taken, so none is left
        // behind unnoticed.
        if (pending_.empty()) {
            Drain();
        }
        // Counted as it is handed out, before the caller has acted on it. Signal::None is not
        // counted.
        ++consumed_;
        changed_.notify_all();
        return signal;
    }

    // Queue and descriptor change under one lock, so Consume() never sees one without the other.
    // The method returns void because ASSERT_EQ needs that.
    void Inject(Signal signal) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back(signal);
        const uint64_t one = 1;
        ASSERT_EQ(::write(descriptor_, &one, sizeof(one)), static_cast<ssize_t>(sizeof(one)));
    }
    // Counts run from the creation of the source and are not reset, so tests pass running totals
    // here and to WaitForConsumed().
    bool WaitForSets(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kPatience),
                                 [&] { return sets_.size() >= count; });
    }
    bool WaitForConsumed(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kPatience),
                                 [&] { return consumed_ >= count; });
    }
    std::vector<Common::TimeValue> Sets() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sets_;
    }

private:
    // The caller must hold mutex_.
    void DropPending() {
        pending_.clear();
        Drain();
        changed_.notify_all();
    }
    void Drain() {
        uint64_t count = 0;
        // The first read takes the whole counter and sets it to zero; the next fails and ends the
        // loop.
        while (::read(descriptor_, &count, sizeof(count)) > 0) {
        }
    }

    const int descriptor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Signal> pending_;
    std::vector<Common::TimeValue> sets_;
    size_t consumed_ = 0;
};

class WallClockTimerSeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto source = std::make_unique<FakeAlarmSource>();
        // The timer takes ownership, so this pointer is valid just as long as timer_ lives.
        source_ = source.get();
        timer_ = CreateWallClockTimer(std::move(source));
    }

    FakeAlarmSource* source_ = nullptr;
    std::unique_ptr<WallClockTimerBase> timer_;
};

TEST_F(WallClockTimerSeamTest, ClockChangeReArmsAtTheSameWallClockTime) {
    const Common::TimeValue alarm{2000000000, 250000};
    std::atomic<bool> returned{false};
    // Can be a plain bool because it is read after join(); `returned` is read while the thread
    // runs and must be atomic.
    bool woken = false;
    std::thread waiter([&] {
        woken = timer_->SetAlarmAndWaitWithTimeout(alarm, kForever);
        returned = true;
    });
    // Wait for the alarm to be set before injecting, since Set() drops signals that are already
    // queued.
    ASSERT_TRUE(source_->WaitForSets(1));
    source_->Inject(WallClockAlarmSource::Signal::ClockChanged);
    ASSERT_TRUE(source_->WaitForSets(2));
    EXPECT_EQ(source_->Sets()[1], alarm);
    // A clock change is no alarm.
    EXPECT_FALSE(returned);
    source_->Inject(WallClockAlarmSource::Signal::Expired);
    waiter.join();
    EXPECT_TRUE(woken);
}

TEST_F(WallClockTimerSeamTest, ExpiryWakesOnceAndNotAfterDisarm) {
    timer_->ArmTimer({1000, 0});
    source_->Inject(WallClockAlarmSource::Signal::Expired);
    ASSERT_TRUE(source_->WaitForConsumed(1));
    // A second expiry of the same alarm (already fired) wakes nobody.
    source_->Inject(WallClockAlarmSource::Signal::Expired);
    ASSERT_TRUE(source_->WaitForConsumed(2));
    // Two expiries were consumed, but the alarm was armed once and yields one wake.
    EXPECT_TRUE(timer_->WaitWitoutAlarmWithTimeout(0));
    EXPECT_FALSE(timer_->WaitWitoutAlarmWithTimeout(0));

    // An expiry the kernel delivers after DisarmTimer has returned is ignored.
    timer_->ArmTimer({1000, 0});
    timer_->DisarmTimer();
    // Injected after the disarming, as Clear() would drop a signal queued earlier.
    source_->Inject(WallClockAlarmSource::Signal::Expired);
    ASSERT_TRUE(source_->WaitForConsumed(3));
    EXPECT_FALSE(timer_->WaitWitoutAlarmWithTimeout(0));
}

TEST_F(WallClockTimerSeamTest, ClockChangeWithoutAlarmArmsNothing) {
    timer_->ArmTimer({1000, 0});
    timer_->DisarmTimer();
    source_->Inject(WallClockAlarmSource::Signal::ClockChanged);
    ASSERT_TRUE(source_->WaitForConsumed(1));
    // The one entry comes from ArmTimer(); a clock change after disarming must not set the old
    // alarm again.
    EXPECT_EQ(source_->Sets().size(), 1u);
    EXPECT_FALSE(timer_->WaitWitoutAlarmWithTimeout(0));
}

}  // namespace
}  // namespace Quarantine
