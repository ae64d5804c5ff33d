#!/usr/bin/env bash
# Fuzzes the parsers: builds every libFuzzer target (a `*_fuzz` target in a unit's fuzz/
# directory) with clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, and
# runs each in turn for a bounded time.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET] [libFuzzer options...]
#
# FUZZ_TARGETS="a_fuzz b_fuzz" runs only those targets; FUZZ_JOBS=N runs N fuzzing processes
# per target (default 1, logs in build-fuzz/fuzz-<n>.log); FUZZ_BUILD_JOBS=N builds with N jobs
# (default: the number of processors). For a target T in <unit>/fuzz/:
#   <unit>/fuzz/make-seeds.sh T CORPUS BUILD   writes T's seeds while its corpus is empty;
#   <unit>/fuzz/T.dict                          is T's dictionary;
#   <unit>/tests/data/T/                        keeps inputs that found faults (for a unit with
#                                               one target: <unit>/tests/data/); the unit tests
#                                               replay them, and they seed the run as well.
# The corpus grows in build-fuzz/fuzz-corpus/T/; inputs that crash land in
# build-fuzz/fuzz-artifacts/T/. Fails when any target found a fault.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${1:-300}"
shift || true

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DQT_SANITIZE=address,undefined -DQT_FUZZ=ON -DQT_BUILD_BENCH=OFF -DQT_BUILD_TOOLS=ON >/dev/null

# "<directory of the fuzz/ dir, relative to the root> <target>", one line per target.
mapfile -t found < <(cd "$build" && find . -type d -path '*/CMakeFiles/*_fuzz.dir' |
  sed -e 's|^\./||' -e 's|/CMakeFiles/| |' -e 's|\.dir$||' | sort -k 2)
selected=()
for line in "${found[@]}"; do
  if [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" ${line#* } "* ]]; then
    selected+=("$line")
  fi
done
if [ "${#selected[@]}" -eq 0 ]; then
  echo "no fuzz targets${FUZZ_TARGETS:+ named $FUZZ_TARGETS}" >&2
  exit 1
fi
names=()
for line in "${selected[@]}"; do names+=("${line#* }"); done
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --target "${names[@]}"

jobs=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then
  jobs=(-jobs="$FUZZ_JOBS" -workers="$FUZZ_JOBS")
fi
cd "$build"
failed=()
for line in "${selected[@]}"; do
  dir="$root/${line%% *}"
  target="${line#* }"
  unit="$(dirname "$dir")"
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  if [ -z "$(ls -A "$corpus")" ] && [ -x "$dir/make-seeds.sh" ]; then
    "$dir/make-seeds.sh" "$target" "$corpus" "$build"
  fi
  options=(-max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$artifacts/")
  if [ -f "$dir/$target.dict" ]; then
    options+=(-dict="$dir/$target.dict")
  fi
  kept=()
  if [ -d "$unit/tests/data/$target" ]; then
    kept=("$unit/tests/data/$target")
  elif [ -d "$unit/tests/data" ] && [ "$(printf '%s\n' "${found[@]}" | grep -c "^${line%% *} ")" -eq 1 ]; then
    kept=("$unit/tests/data")
  fi
  echo "== $target: $seconds seconds"
  if ! ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" \
      UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      "$build/bin/$target" "${options[@]}" "${jobs[@]}" "$@" "$corpus" "${kept[@]}"; then
    failed+=("$target")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "== faults found by: ${failed[*]} (inputs in $build/fuzz-artifacts/)" >&2
  exit 1
fi
