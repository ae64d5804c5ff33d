#!/usr/bin/env bash
# Times the tool next to the usual programs on the same machine and disk, interleaved, and
# prints medians of 5 and their ratios:
#   - quarantine of a 256 MiB file (random and compressible data), with the setup's
#     compression "fast" and "small", against 7z (zip, AES-128, -mx5, one thread), gzip -6
#     and igzip -1;
#   - reading the archive's data entry back (qzip cat) against unzip -p of a plain ZIP of the
#     same content;
#   - 1,000 files of 4 KiB quarantined in one call against a loop that writes, fsyncs and
#     renames 4 KiB files.
#
# usage: bench/side_by_side.sh [BUILD_DIR]   (default: build; work files in $BENCH_DIR,
#        default /tmp/qt-side-by-side, which must be on the disk to measure;
#        BENCH_SECTIONS, default "quarantine read small", names the parts to run)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="${BENCH_DIR:-/tmp/qt-side-by-side}"
runs=${BENCH_RUNS:-5}
size_mib=${BENCH_MIB:-256}
small_files=${BENCH_FILES:-1000}
sections=" ${BENCH_SECTIONS:-quarantine read small} "
password=hushbox  # the archive core's built-in password: the bench setup names none

for tool in 7z gzip igzip zip unzip python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "side_by_side: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done
for program in quarantinectl qzip; do
  [ -x "$build/bin/$program" ] || { echo "side_by_side: build $build/bin/$program first" >&2; exit 2; }
done

rm -rf "$work"
mkdir -p "$work/in" "$work/out"

# Seconds (with fractions) that the command takes; its output goes to $work/out/log.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out/log" 2>&1 || { echo "side_by_side: failed: $*" >&2; cat "$work/out/log" >&2; exit 1; }
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / 1000000000" | bc
}

# Whether BENCH_SECTIONS names the section; the sections stay unindented inside their guards.
wants() { [[ "$sections" == *" $1 "* ]]; }
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
ratio() { echo "scale=2; $1 / $2" | bc; }
file_size() { stat -c %s "$1"; }

# A state directory whose setup deflates with `compression`.
make_home() {  # name, compression
  local home="$work/home-$1"
  echo "x" >"$work/in/first"
  "$build/bin/quarantinectl" --home "$home" quarantine "$work/in/first" >/dev/null 2>&1
  sed -i "s/^quarantine:\$/quarantine:\n  compression: $2/" "$home/quarantine.yaml"
  echo "$home"
}

latest_archive() { ls -t "$1/archives/"*.zip | head -1; }
# The size of the newest archive, which is then deleted to keep the disk free.
take_archive_size() {  # home
  local archive
  archive=$(latest_archive "$1")
  file_size "$archive"
  rm -f "$archive"
}

quarantine_copy() {  # home, source file
  cp "$2" "$work/in/sample"
  seconds "$build/bin/quarantinectl" --home "$1" quarantine "$work/in/sample"
}

echo "== machine: $(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%FT%TZ)"
echo "   data in $work ($(df -h --output=source "$work" | tail -1))"

echo "== making the data: ${size_mib} MiB random and ${size_mib} MiB compressible"
head -c $((size_mib << 20)) /dev/urandom >"$work/random.bin"
python3 - "$work/text.bin" $((size_mib << 20)) <<'EOF'
import random, sys
path, size = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ["quarantine", "archive", "request", "scanner", "policy", "retention", "error", "warning",
         "file", "process", "thread", "upload", "sample", "digest", "restore", "delete"]
with open(path, "w") as out:
    written = 0
    while written < size:
        line = "%08d %s %s=%d %s\n" % (written, rng.choice(words), rng.choice(words),
                                      rng.randrange(100000), " ".join(rng.sample(words, 4)))
        out.write(line)
        written += len(line)
with open(path, "r+b") as out:
    out.truncate(size)
EOF

fast_home=$(make_home fast fast)
small_home=$(make_home small small)

if wants quarantine; then
declare -A times sizes
for data in random text; do
  source_file="$work/$data.bin"
  for ((run = 1; run <= runs; ++run)); do
    times[$data.fast]+=" $(quarantine_copy "$fast_home" "$source_file")"
    sizes[$data.fast]=$(take_archive_size "$fast_home")
    times[$data.small]+=" $(quarantine_copy "$small_home" "$source_file")"
    sizes[$data.small]=$(take_archive_size "$small_home")
    rm -f "$work/out/7z.zip"
    times[$data.7z]+=" $(seconds 7z a -tzip "-p$password" -mem=AES128 -mx5 -mmt=1 "$work/out/7z.zip" "$source_file")"
    sizes[$data.7z]=$(file_size "$work/out/7z.zip")
    times[$data.gzip]+=" $(seconds sh -c "gzip -6 -c '$source_file' >'$work/out/gz'")"
    sizes[$data.gzip]=$(file_size "$work/out/gz")
    times[$data.igzip]+=" $(seconds sh -c "igzip -1 -c '$source_file' >'$work/out/igz'")"
    sizes[$data.igzip]=$(file_size "$work/out/igz")
  done
done

echo
echo "== quarantine of ${size_mib} MiB: median seconds of $runs, output size, and the tool's time as a ratio"
printf '%-8s %-6s %9s %7s %12s %12s\n' data tool seconds size/in "fast/this" "small/this"
for data in random text; do
  fast=$(median ${times[$data.fast]})
  small=$(median ${times[$data.small]})
  for tool in fast small 7z gzip igzip; do
    t=$(median ${times[$data.$tool]})
    printf '%-8s %-6s %9s %7s %12s %12s\n' "$data" "$tool" "$t" \
      "$(ratio "${sizes[$data.$tool]}" $((size_mib << 20)))" "$(ratio "$fast" "$t")" "$(ratio "$small" "$t")"
  done
done
fi  # quarantine

if wants read; then
echo
echo "== reading ${size_mib} MiB back: qzip cat of the data entry vs unzip -p of a plain ZIP (zip -6)"
printf '%-8s %-10s %10s %10s %14s\n' data archive "qzip cat" "unzip -p" "qzip/unzip"
for data in random text; do
  cp "$work/$data.bin" "$work/in/sample"
  "$build/bin/quarantinectl" --home "$fast_home" quarantine "$work/in/sample" >/dev/null 2>&1
  fast_archive=$(latest_archive "$fast_home")
  cp "$work/$data.bin" "$work/in/sample"
  "$build/bin/quarantinectl" --home "$small_home" quarantine "$work/in/sample" >/dev/null 2>&1
  small_archive=$(latest_archive "$small_home")
  rm -f "$work/out/plain.zip"
  (cd "$work" && zip -q -6 "$work/out/plain.zip" "$data.bin")
  unset reads
  declare -A reads
  for ((run = 1; run <= runs; ++run)); do
    reads[fast]+=" $(seconds sh -c "QZIP_PASSWORD=$password '$build/bin/qzip' cat '$fast_archive' data >/dev/null")"
    reads[small]+=" $(seconds sh -c "QZIP_PASSWORD=$password '$build/bin/qzip' cat '$small_archive' data >/dev/null")"
    reads[unzip]+=" $(seconds sh -c "unzip -p '$work/out/plain.zip' '$data.bin' >/dev/null")"
  done
  unzip_time=$(median ${reads[unzip]})
  for setting in fast small; do
    t=$(median ${reads[$setting]})
    printf '%-8s %-10s %10s %10s %14s\n' "$data" "$setting" "$t" "$unzip_time" "$(ratio "$t" "$unzip_time")"
  done
done
fi  # read

if wants small; then
echo
echo "== $small_files files of 4 KiB: one quarantine call vs a write+fsync+rename loop, files per second"
small_rate() {  # home
  rm -rf "$work/small" && mkdir -p "$work/small"
  python3 - "$work/small" "$small_files" <<'EOF'
import os, sys
for i in range(int(sys.argv[2])):
    with open(os.path.join(sys.argv[1], "f%05d" % i), "wb") as f:
        f.write(os.urandom(4096))
EOF
  # Both sides start with nothing of the set-up left to write back.
  sync
  local t
  t=$(seconds "$build/bin/quarantinectl" --home "$1" quarantine "$work/small/"*)
  echo "scale=0; $small_files / $t" | bc
}
loop_rate() {
  rm -rf "$work/loop" && mkdir -p "$work/loop"
  sync
  python3 - "$work/loop" "$small_files" <<'EOF'
import os, sys, time
directory, count = sys.argv[1], int(sys.argv[2])
block = os.urandom(4096)
start = time.monotonic()
for i in range(count):
    part = os.path.join(directory, "f%05d.part" % i)
    fd = os.open(part, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, block)
    os.fsync(fd)
    os.close(fd)
    os.rename(part, os.path.join(directory, "f%05d" % i))
dirfd = os.open(directory, os.O_RDONLY)
os.fsync(dirfd)
os.close(dirfd)
print(int(count / (time.monotonic() - start)))
EOF
}
tool_rates=() loop_rates=()
for ((run = 1; run <= runs; ++run)); do
  tool_rates+=("$(small_rate "$fast_home")")
  loop_rates+=("$(loop_rate)")
done
tool_rate=$(median "${tool_rates[@]}")
loop_rate=$(median "${loop_rates[@]}")
printf '%-22s %10s\n' "quarantinectl" "$tool_rate" "write+fsync+rename" "$loop_rate" \
  "tool/loop" "$(ratio "$tool_rate" "$loop_rate")"
fi  # small

echo
echo "== load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"
