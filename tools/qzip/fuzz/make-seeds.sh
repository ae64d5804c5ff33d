#!/usr/bin/env bash
# Seeds of qzip's read fuzz target (called by scripts/fuzz.sh): the ZIP reader's seeds, each
# after a byte that chooses the small read sizes.
#
#   make-seeds.sh TARGET CORPUS BUILD
set -euo pipefail
corpus="$2"
build="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
archives="$(mktemp -d)"
trap 'rm -rf "$archives"' EXIT
"$root/stdtools/pkzip/fuzz/make-seeds.sh" pkzip_fuzz "$archives" "$build"
choice=0
for archive in "$archives"/*; do
  { printf "\\$(printf '%03o' "$choice")"; cat "$archive"; } >"$corpus/$(basename "$archive")"
  choice=$(((choice + 9) % 64))
done
