#include "minicmn/randomize.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "minicmn/os_time.h"

/* The device is only opened when getrandom is unusable (old kernels, seccomp
 * filters), and then kept open until the library is unloaded. */
static int g_urandom_fd = -1;
static pthread_once_t g_urandom_once = PTHREAD_ONCE_INIT;

static void open_urandom(void) { g_urandom_fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC); }

__attribute__((destructor)) static void close_urandom(void) {
    if (g_urandom_fd >= 0) {
        close(g_urandom_fd);
        g_urandom_fd = -1;
    }
}

/* Fills from getrandom; returns the number of bytes filled before it failed. */
static size_t fill_from_getrandom(uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = getrandom(bytes + done, size - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += (size_t)got;
    }
    return done;
}

static size_t fill_from_urandom(uint8_t* bytes, size_t size) {
    pthread_once(&g_urandom_once, open_urandom);
    if (g_urandom_fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        ssize_t got = read(g_urandom_fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += (size_t)got;
    }
    return done;
}

/* Last resort, not suitable for secrets: splitmix64 over a shared counter,
 * seeded from the clocks and the process id. */
static uint64_t g_fallback_state;
static pthread_once_t g_fallback_once = PTHREAD_ONCE_INIT;

static void seed_fallback(void) {
    minicmn_TimeValue now;
    minicmn_TimeNowUtc(&now);
    uint64_t seed = (uint64_t)now.seconds * 1000003u ^ (uint64_t)now.microseconds ^
                    minicmn_GetMonotonicTimeInMilliseconds() << 20 ^ (uint64_t)getpid() << 40;
    __atomic_store_n(&g_fallback_state, seed, __ATOMIC_RELAXED);
}

static uint64_t fallback_next(void) {
    uint64_t z = __atomic_add_fetch(&g_fallback_state, 0x9E3779B97F4A7C15ull, __ATOMIC_RELAXED);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

static void fill_from_fallback(uint8_t* bytes, size_t size) {
    pthread_once(&g_fallback_once, seed_fallback);
    while (size > 0) {
        uint64_t word = fallback_next();
        size_t n = size < sizeof(word) ? size : sizeof(word);
        memcpy(bytes, &word, n);
        bytes += n;
        size -= n;
    }
}

void minicmn_Randomize(void* buffer, size_t size) {
    uint8_t* bytes = (uint8_t*)buffer;
    size_t done = fill_from_getrandom(bytes, size);
    if (done < size) done += fill_from_urandom(bytes + done, size - done);
    if (done < size) fill_from_fallback(bytes + done, size - done);
}
