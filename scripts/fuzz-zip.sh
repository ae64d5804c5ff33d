#!/usr/bin/env bash
# Fuzzes the ZIP reader: builds the libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, makes seed archives with the third-party ZIP
# tools and qzip, and runs the fuzzer.
#
#   scripts/fuzz-zip.sh [SECONDS] [libFuzzer options...]
#
# FUZZ_JOBS=N runs N fuzzing processes in parallel (default 1). Inputs that crash land in
# build-fuzz/fuzz-artifacts/; keep the ones that found a fault in stdtools/pkzip/tests/data/,
# where a unit test replays them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"
seconds="${1:-300}"
shift || true

"$root/scripts/fuzz-build.sh" pkzip_fuzz qzip

cd "$build"
corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$corpus" "$artifacts"
if [ -z "$(ls -A "$corpus")" ]; then
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  printf 'hello zip\n' >"$work/small.txt"
  head -c 3000 /dev/urandom >"$work/random.bin"
  : >"$work/empty"
  (cd "$work" && zip -q "$corpus/info-zip.zip" small.txt random.bin empty)
  (cd "$work" && zip -q -0 "$corpus/info-zip-stored.zip" small.txt)
  (cd "$work" && 7z a -bd -tzip -pfuzz -mem=AES256 "$corpus/7z-aes256.zip" small.txt empty >/dev/null)
  (cd "$work" && 7z a -bd -tzip -pfuzz -mem=AES128 -mx=0 "$corpus/7z-aes128-stored.zip" random.bin >/dev/null)
  python3 - "$work" "$corpus" <<'PY'
import sys, zipfile
work, corpus = sys.argv[1:3]
with zipfile.ZipFile(f"{corpus}/python-zip64.zip", "w", zipfile.ZIP_DEFLATED) as z:
    with z.open("forced.txt", "w", force_zip64=True) as f:
        f.write(b"zip64 " * 50)
    z.writestr("dir/", b"")
with zipfile.ZipFile(f"{corpus}/python-comment.zip", "w") as z:
    z.writestr("a", b"stored")
    z.comment = b"an archive comment"
PY
  QZIP_PASSWORD=fuzz "$build/bin/qzip" create --aes 128 "$corpus/qzip-aes128.zip" "$work/small.txt" "$work/empty"
  QZIP_PASSWORD=fuzz "$build/bin/qzip" create --store --aes 256 "$corpus/qzip-aes256-stored.zip" "$work/small.txt"
  "$build/bin/qzip" create "$corpus/qzip-plain.zip" "$work/small.txt" "$work/random.bin"
  { head -c 100 /dev/urandom; cat "$corpus/qzip-plain.zip"; } >"$corpus/qzip-stub.zip"
fi

ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  "$build/bin/pkzip_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
  -jobs="${FUZZ_JOBS:-1}" -workers="${FUZZ_JOBS:-1}" \
  -dict="$root/stdtools/pkzip/fuzz/zip.dict" -artifact_prefix="$artifacts/" "$@" \
  "$corpus" "$root/stdtools/pkzip/tests/data"
