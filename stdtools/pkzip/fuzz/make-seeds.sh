#!/usr/bin/env bash
# Seeds of the ZIP reader's fuzz target (called by scripts/fuzz.sh): archives made by the
# third-party ZIP tools and by qzip.
#
#   make-seeds.sh TARGET CORPUS BUILD
set -euo pipefail
corpus="$2"
build="$3"
cmake --build "$build" -j "$(nproc)" --target qzip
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
