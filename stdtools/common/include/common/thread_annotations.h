#pragma once

// Clang's thread-safety attributes: which mutex guards a member and which mutex a function
// needs held, checked at compile time with -Wthread-safety. Other compilers see nothing.
// The mutex must be a capability, such as Common::PlainMutex.

#if defined(__clang__)
#define COMMON_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define COMMON_THREAD_ANNOTATION(x)
#endif

// On a class: it is a mutex, or a scoped lock of one.
#define LOCKABLE COMMON_THREAD_ANNOTATION(capability("mutex"))
#define SCOPED_LOCKABLE COMMON_THREAD_ANNOTATION(scoped_lockable)

// On a member: read and written only with the mutex held.
#define GUARDED_BY(mutex) COMMON_THREAD_ANNOTATION(guarded_by(mutex))
// On a mutex member: the lock order.
#define ACQUIRED_BEFORE(...) COMMON_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// On a function: the caller holds the mutexes; it must not hold them; it takes or lets go of
// them.
#define EXCLUSIVE_LOCKS_REQUIRED(...) COMMON_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) COMMON_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define EXCLUSIVE_LOCK_FUNCTION(...) COMMON_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define UNLOCK_FUNCTION(...) COMMON_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
