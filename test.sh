#!/usr/bin/env bash
# Installs what is missing, builds and runs every test; builds everything again
# with clang 14 and runs the unit tests of that build; then runs the unit tests
# again under ThreadSanitizer (concurrency tests) and under
# AddressSanitizer + UndefinedBehaviorSanitizer. Fails on the first failing stage.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
jobs="$(nproc)"

"$root/scripts/install-deps.sh"

configure() {  # build-dir, extra cmake arguments...
  local dir="$1"; shift
  cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

run_ctest() {  # build-dir, extra ctest arguments...
  local dir="$1"; shift
  (cd "$root/$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" "$@")
}

echo "== plain build and all tests"
configure build
cmake --build "$root/build" -j "$jobs"
run_ctest build

echo "== clang 14 build (with thread-safety analysis) and unit tests"
configure build-clang -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS=-Wthread-safety
cmake --build "$root/build-clang" -j "$jobs"
run_ctest build-clang -L unit

echo "== ThreadSanitizer: concurrency tests"
configure build-tsan -DQT_SANITIZE=thread -DQT_BUILD_BENCH=OFF -DQT_BUILD_TOOLS=OFF
cmake --build "$root/build-tsan" -j "$jobs" --target tests_concurrency
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build-tsan -L concurrency

echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit tests"
configure build-asan -DQT_SANITIZE=address,undefined -DQT_BUILD_BENCH=OFF -DQT_BUILD_TOOLS=OFF
cmake --build "$root/build-asan" -j "$jobs" --target tests_unit
# LeakSanitizer's tracer walks every thread's dynamic TLS; in a tool that has dlopen'd the
# add-on that walk met a bogus block and the tracer itself died (SIGSEGV), failing the run with
# no leak found. TLS is left out of the leak roots; everything else is still checked.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
LSAN_OPTIONS="use_tls=0:print_suppressions=0" \
  run_ctest build-asan -L unit
