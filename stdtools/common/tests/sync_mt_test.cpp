/*
 * Runs the thread, mutex, shared mutex and event wrappers with real threads. Most bodies capture
 * test locals by reference, so their thread has to be joined before those locals go away; the
 * detached body shares ownership instead. Events put the steps in order, so a broken primitive can
 * show up as a hang rather than a failed check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/event_condvar.h"
#include "common/mutex.h"
#include "common/thread.h"

namespace {

TEST(CommonThread, RunsTheBodyAndJoins) {
    std::string seen;
    Common::Thread thread = Common::CreateThread("common.thread", 0, [&] {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        // Needs no lock: Join orders this write before the test reads seen.
        seen = name;
    });
    EXPECT_TRUE(thread.Joinable());
    thread.Join();
    EXPECT_FALSE(thread.Joinable());
    EXPECT_EQ(seen, "common.thread");
}

TEST(CommonThread, DestructionJoins) {
    std::atomic<int> ran{0};
    {
        Common::Event go(true, false);
        Common::Thread thread = Common::CreateThread("", 0, [&] {
            go.Wait();
            ++ran;
        });
        // Locals die in reverse order: moved joins the body first, then the emptied thread goes,
        // and go last, so the body cannot wait on a destroyed event.
        Common::Thread moved = std::move(thread);
        EXPECT_FALSE(thread.Joinable());
        // Has to come before the scope ends, or the joining destructor would wait forever for a
        // body blocked on go.
        go.Set();
    }
    EXPECT_EQ(ran.load(), 1);
}

TEST(CommonThread, DetachedThreadRunsItsBody) {
    // Nothing joins this thread, and it may still be inside Set when the test returns, so its own
    // references keep both objects alive.
    auto done = std::make_shared<Common::Event>(true, false);
    auto value = std::make_shared<int>(0);
    Common::CreateDetachedThread("common.detached", 0, [done, value] {
        *value = 42;
        done->Set();
    });
    done->Wait();
    EXPECT_EQ(*value, 42);
}

TEST(CommonThread, CreationFailureThrows) {
    try {
        Common::CreateThread("tiny", 4096, [] {});
        FAIL() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Get()->code, EINVAL);
    }
}

TEST(CommonMutex, GuardsACounterAndIsRecursive) {
    Common::Mutex mutex;
    long counter = 0;
    std::vector<Common::Thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(Common::CreateThread("counter", 0, [&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard<Common::Mutex> outer(mutex);
                // The same thread already holds the mutex here; a non-recursive one would
                // deadlock.
                std::lock_guard<Common::Mutex> inner(mutex);
                ++counter;
            }
        }));
    }
    for (auto& thread : threads) thread.Join();
    EXPECT_EQ(counter, 40000);
}

TEST(CommonSharedMutex, ReadersShareWritersExclude) {
    Common::SharedMutex lock;
    Common::Event second_reader_in(true, false);
    {
        std::shared_lock<Common::SharedMutex> first(lock);
        Common::Thread reader = Common::CreateThread("reader", 0, [&] {
            std::shared_lock<Common::SharedMutex> second(lock);
            second_reader_in.Set();
        });
        // Returns only if the reader got its shared lock while first is still held.
        second_reader_in.Wait();
        reader.Join();
    }
    long value = 0;
    std::vector<Common::Thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.push_back(Common::CreateThread("writer", 0, [&] {
            for (int i = 0; i < 5000; ++i) {
                std::unique_lock<Common::SharedMutex> guard(lock);
                ++value;
            }
        }));
    }
    for (auto& writer : writers) writer.Join();
    std::shared_lock<Common::SharedMutex> guard(lock);
    EXPECT_EQ(value, 15000);
}

TEST(CommonEvent, AutoResetAndManualReset) {
    Common::Event automatic(false, true);
    EXPECT_TRUE(automatic.WaitWithTimeout(0));
    // The wait above consumed the setting, so the same test now fails.
    EXPECT_FALSE(automatic.WaitWithTimeout(0));
    Common::Event manual(true, true);
    EXPECT_TRUE(manual.WaitWithTimeout(0));
    EXPECT_TRUE(manual.WaitWithTimeout(0));
    manual.Reset();
    EXPECT_FALSE(manual.WaitWithTimeout(10));
}

}  // namespace
