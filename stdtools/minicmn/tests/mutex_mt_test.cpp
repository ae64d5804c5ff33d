/*
 * Checks the mutex and the reader-writer lock with real threads. Exclusion is shown by counting:
 * plain, non-atomic variables are changed under the lock, and a lost update would make the final
 * total too small. Sharing between readers is shown by a handshake through an event, which would
 * hang rather than fail if readers blocked each other.
 */
#include "minicmn/mutex.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "minicmn/event_condvar.h"

namespace {

TEST(Mutex, IsRecursiveAndExcludesOtherThreads) {
    minicmn_Mutex mutex;
    minicmn_MutexInit(&mutex);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                minicmn_MutexLock(&mutex);
                minicmn_MutexLock(&mutex);  // the owner may lock again
                ++counter;
                minicmn_MutexUnlock(&mutex);
                // One unlock has already happened, but the mutex was locked twice and must still
                // be held. If the first unlock released it, this increment would race with the
                // other threads.
                ++counter;
                minicmn_MutexUnlock(&mutex);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 4 * 20000 * 2);
    minicmn_MutexDelete(&mutex);
}

TEST(RWMutex, ReadersShareWritersExclude) {
    minicmn_RWMutex lock;
    minicmn_RWMutexInit(&lock);
    minicmn_Event second_reader_in;
    minicmn_EventInit(&second_reader_in, 1, 0);

    // The first reader holds its read lock until the second is in as well: readers that
    // excluded each other would never get there.
    minicmn_RWMutexStartRead(&lock);
    std::thread reader([&] {
        minicmn_RWMutexStartRead(&lock);
        minicmn_EventSet(&second_reader_in);
        minicmn_RWMutexEndRead(&lock);
    });
    // Waits while this thread still holds its own read lock, which is the point of the check.
    minicmn_EventWait(&second_reader_in);
    minicmn_RWMutexEndRead(&lock);
    reader.join();

    long value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) {
                // Threads 0 and 2 write, 1 and 3 read, so the expected total is 2 * 5000 = 10000.
                if (t % 2 == 0) {
                    minicmn_RWMutexStartWrite(&lock);
                    ++value;
                    minicmn_RWMutexEndWrite(&lock);
                } else {
                    minicmn_RWMutexStartRead(&lock);
                    // Read under the shared lock, as the writers change the plain variable.
                    long seen = value;
                    EXPECT_GE(seen, 0);
                    minicmn_RWMutexEndRead(&lock);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(value, 2 * 5000);
    minicmn_EventDelete(&second_reader_in);
    minicmn_RWMutexDelete(&lock);
}

}  // namespace
