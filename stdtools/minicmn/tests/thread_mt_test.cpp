/*
 * Tests the minicmn thread calls by having each new thread record its own name, signal mask and
 * stack size for the test to compare. The record lives on the test's stack, so a test reads it
 * only after joining the thread or, for a detached one, after waiting for its event. Creation
 * failures are checked through the returned error instead.
 */
#include "minicmn/thread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <csignal>
#include <cstring>
#include <string>

#include "minicmn/event_condvar.h"

namespace {

// What a thread saw of itself.
struct Observation {
    // Linux's pthread_getname_np fails with ERANGE on buffers under 16 bytes, so this leaves ample
    // room.
    char name[64] = {};
    // Has no initial value, so it means something only once Observe has run.
    sigset_t mask;
    size_t stack_size = 0;
    minicmn_Event done;

    Observation() { minicmn_EventInit(&done, 1, 0); }
    ~Observation() { minicmn_EventDelete(&done); }
};

void* Observe(void* argument) {
    auto* seen = static_cast<Observation*>(argument);
    pthread_getname_np(pthread_self(), seen->name, sizeof(seen->name));
    // With a null new set the mask is only read and SIG_BLOCK has no effect.
    pthread_sigmask(SIG_BLOCK, nullptr, &seen->mask);
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &seen->stack_size);
        pthread_attr_destroy(&attributes);
    }
    // Set last, so that a waiter finds every field above already filled in.
    minicmn_EventSet(&seen->done);
    return nullptr;
}

// Returns void because ASSERT_* needs it; a failed ASSERT leaves only this helper, and the calling
// test goes on with `seen` at its defaults.
void RunAndJoin(const char* name, size_t stack_size, Observation& seen) {
    minicmn_Error* error = nullptr;
    minicmn_Thread* thread = nullptr;
    ASSERT_EQ(minicmn_ThreadCreate(name, stack_size, Observe, &seen, &error, &thread), 0);
    EXPECT_EQ(error, nullptr);
    ASSERT_EQ(minicmn_ThreadJoin(thread, &error), 0);
    minicmn_DataFree(thread);
}

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

TEST(Thread, LongNameIsCutToWhatThePlatformTakes) {
    std::string name(100, 'n');
    // Distinct leading digits show that the front of the name is kept, not its tail.
    name.replace(0, 10, "0123456789");
    Observation seen;
    RunAndJoin(name.c_str(), 0, seen);
    EXPECT_EQ(std::string(seen.name), name.substr(0, MINICMN_THREAD_NAME_MAX));
}

TEST(Thread, ShortNameIsKept) {
    Observation seen;
    RunAndJoin("quarantine.svc", 0, seen);
    EXPECT_STREQ(seen.name, "quarantine.svc");
}

TEST(Thread, StartsWithOnlyFaultSignalsDeliverable) {
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, nullptr, &before);
    Observation seen;
    RunAndJoin("mask", 0, seen);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGALRM}) {
        EXPECT_TRUE(sigismember(&seen.mask, signal)) << signal;
    }
    // A fault raised while its signal is blocked kills the process without running a handler, so
    // these must stay unblocked.
    for (int signal : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV}) {
        EXPECT_FALSE(sigismember(&seen.mask, signal)) << signal;
    }
    // The caller's own mask is back.
    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    for (int signal = 1; signal < NSIG; ++signal) {
        EXPECT_EQ(sigismember(&before, signal), sigismember(&after, signal)) << signal;
    }
}

TEST(Thread, NoStackSizeTakesTheProcessLimit) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
    if (limit.rlim_cur == RLIM_INFINITY) GTEST_SKIP() << "stack limit is unlimited";
    size_t expected = static_cast<size_t>(limit.rlim_cur) / PageSize() * PageSize();
    // One byte less than a page rounds down to zero pages (4095 / 4096 = 0), so it must act like
    // no size at all.
    for (size_t given : {size_t{0}, PageSize() - 1}) {
        Observation seen;
        RunAndJoin(nullptr, given, seen);
        EXPECT_EQ(seen.stack_size, expected) << given;
    }
}

TEST(Thread, CreationFailureIsAPosixError) {
    // One page is below the smallest stack the system accepts.
    Observation seen;
    minicmn_Error* error = nullptr;
    minicmn_Thread* thread = nullptr;
    EXPECT_EQ(minicmn_ThreadCreate("tiny", PageSize(), Observe, &seen, &error, &thread), -1);
    EXPECT_EQ(thread, nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind_flags, MINICMN_ERROR_KIND_POSIX);
    EXPECT_EQ(error->code, EINVAL);
    minicmn_DataFree(error);
    // Cleared so that the next check cannot pass on the freed error of the first call.
    error = nullptr;

    EXPECT_EQ(minicmn_ThreadCreateDetached("tiny", PageSize(), Observe, &seen, &error), -1);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, EINVAL);
    minicmn_DataFree(error);
}

TEST(Thread, DetachedThreadRuns) {
    Observation seen;
    minicmn_Error* error = nullptr;
    ASSERT_EQ(minicmn_ThreadCreateDetached("detached.one", 0, Observe, &seen, &error), 0);
    // There is no join here; the wait keeps `seen` alive until the thread has written its results.
    minicmn_EventWait(&seen.done);
    EXPECT_STREQ(seen.name, "detached.one");
}

TEST(Thread, StackSizeIsRoundedDownToPages) {
    // Runs last: the system hands ended threads' stacks to new threads that ask for up to
    // four times less, which would hide the size asked for in the tests after it.
    Observation seen;
    // The 123 extra bytes are less than a page, so 33554555 becomes 33554432.
    RunAndJoin("stack", 32 * 1024 * 1024 + 123, seen);
    EXPECT_EQ(seen.stack_size, 32u * 1024 * 1024);
}

}  // namespace
