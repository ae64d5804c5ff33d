#pragma once

#include "common/non_copyable.h"
#include "minicmn/mutex.h"

namespace Common {

// A recursive mutex: the owner may lock it again, each lock needs its unlock. Meets the
// standard Lockable requirements without try_lock, so std::lock_guard and std::unique_lock
// work with it.
class Mutex : public NonCopyable {
public:
    Mutex() { minicmn_MutexInit(&mutex_); }
    ~Mutex() { minicmn_MutexDelete(&mutex_); }

    void lock() { minicmn_MutexLock(&mutex_); }
    void unlock() { minicmn_MutexUnlock(&mutex_); }

private:
    minicmn_Mutex mutex_;
};

// A read-write lock: std::unique_lock for writers, std::shared_lock for readers.
class SharedMutex : public NonCopyable {
public:
    SharedMutex() { minicmn_RWMutexInit(&lock_); }
    ~SharedMutex() { minicmn_RWMutexDelete(&lock_); }

    void lock() { minicmn_RWMutexStartWrite(&lock_); }
    void unlock() { minicmn_RWMutexEndWrite(&lock_); }
    void lock_shared() { minicmn_RWMutexStartRead(&lock_); }
    void unlock_shared() { minicmn_RWMutexEndRead(&lock_); }

private:
    minicmn_RWMutex lock_;
};

}  // namespace Common
