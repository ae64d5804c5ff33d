#!/usr/bin/env bash
# Seeds of the host's fuzz targets (called by scripts/fuzz.sh): for the driver manager's
# restore, record streams as a backup delivers them (abi/dmcore.h), each after the byte that
# chooses the size of the pieces it is written in; for the host configuration, host.ini texts.
#
#   make-seeds.sh TARGET CORPUS BUILD
set -euo pipefail
target="$1"
corpus="$2"
case "$target" in
  host_config_fuzz)
    printf '# host\n[quarantine]\nactive = 1\nautorun = 0\ndebug = -2147483648\n[paths]\nrootdir = /opt/q\nlogdir = /var/log/q\nrootdir = /again\n' \
      >"$corpus/host.ini"
    printf '[quarantine]\r\n  active=+0007 \r\n; note\r\ndebug = 2147483648\r\n[ spaced ]\r\nx = 12abc\r\n' >"$corpus/crlf.ini"
    printf '[quarantine]\ndebug = -2147483\000648\nactive = 1\000\n' >"$corpus/nul.ini"
    printf 'key = outside\n' >"$corpus/outside.ini"
    exit 0
    ;;
  dmcore_restore_fuzz) ;;
  *) echo "no seeds for $target" >&2; exit 1 ;;
esac
python3 - "$corpus" <<'PY'
import struct, sys
corpus = sys.argv[1]

def record(kind, content=b"", name=b""):
    return struct.pack("<IIQI", kind, 0, len(content), len(name)) + name + content

def inode(mode=0o644, uid=0, gid=0, atime=(1700000000, 5), mtime=(1690000000, 999999999)):
    return record(2, struct.pack("<IIIIqqqq", mode, uid, gid, 0, *atime, *mtime))

seeds = {
    "backup": inode() + record(1, b"file content\n") + record(3, b"value", b"user.note")
              + record(3, b"", b"user.empty"),
    "data-only": record(1, bytes(range(256)) * 4),
    "empty-data": record(1),
    "metadata-first": record(3, b"x" * 300, b"user.big") + inode(0o4755, 1000, 1000) + record(1, b"a"),
    "nothing": b"",
}
for piece, (name, stream) in enumerate(seeds.items()):
    with open(f"{corpus}/{name}", "wb") as f:
        f.write(bytes([piece]) + stream)
PY
