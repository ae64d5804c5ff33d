#pragma once

#include <condition_variable>
#include <mutex>

#include "common/non_copyable.h"
#include "common/thread_annotations.h"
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

// A plain (not recursive) std::mutex that clang's thread-safety analysis knows, so that the
// members marked GUARDED_BY it are checked. It is locked only through PlainMutexLock.
class LOCKABLE PlainMutex : public NonCopyable {
private:
    friend class PlainMutexLock;
    std::mutex mutex_;
};

// Holds a PlainMutex from its construction to its end, or to Unlock.
class SCOPED_LOCKABLE PlainMutexLock : public NonCopyable {
public:
    explicit PlainMutexLock(PlainMutex& mutex) EXCLUSIVE_LOCK_FUNCTION(mutex) : lock_(mutex.mutex_) {}
    ~PlainMutexLock() UNLOCK_FUNCTION() {}

    void Unlock() UNLOCK_FUNCTION() { lock_.unlock(); }
    // Lets go of the mutex while it waits for `condition` and holds it again on return.
    void Wait(std::condition_variable& condition) { condition.wait(lock_); }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace Common
