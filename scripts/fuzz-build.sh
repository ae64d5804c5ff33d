#!/usr/bin/env bash
# Configures build-fuzz/ for libFuzzer (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and builds the given targets. Used by the fuzz-*.sh scripts.
#
#   scripts/fuzz-build.sh TARGET...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DQT_SANITIZE=address,undefined -DQT_FUZZ=ON -DQT_BUILD_BENCH=OFF -DQT_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target "$@"
