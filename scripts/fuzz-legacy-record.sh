#!/usr/bin/env bash
# Fuzzes the reader of the legacy metadata record: builds the libFuzzer target in
# build-fuzz/ (see fuzz-build.sh), encodes the seed records of
# quarantine/legacy/fuzz/seeds/ with flatc, and runs the fuzzer.
#
#   scripts/fuzz-legacy-record.sh [SECONDS] [libFuzzer options...]
#
# FUZZ_JOBS=N runs N fuzzing processes in parallel (default 1). Inputs that crash land in
# build-fuzz/fuzz-artifacts-legacy/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
unit="$root/quarantine/legacy"
seconds="${1:-300}"
shift || true

"$root/scripts/fuzz-build.sh" legacy_record_fuzz

corpus="$build/fuzz-corpus-legacy"
artifacts="$build/fuzz-artifacts-legacy"
mkdir -p "$corpus" "$artifacts"
if [ -z "$(ls -A "$corpus")" ]; then
  flatc -b -o "$corpus" "$unit/tests/support/legacy_record.fbs" "$unit"/fuzz/seeds/*.json
fi

cd "$build"
ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  "$build/bin/legacy_record_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -jobs="${FUZZ_JOBS:-1}" -workers="${FUZZ_JOBS:-1}" \
  -dict="$unit/fuzz/legacy_record.dict" -artifact_prefix="$artifacts/" "$@" "$corpus"
