#!/usr/bin/env bash
# Seeds of the backend's fuzz targets (called by scripts/fuzz.sh): autorun request files,
# maintenance files and upload URL templates as callers write them.
#
#   make-seeds.sh TARGET CORPUS BUILD
set -euo pipefail
target="$1"
corpus="$2"
case "$target" in
  autorun_request_fuzz)
    printf '{"action":"quarantine","file":"/home/u/x.exe","threat":"EICAR","initiator":"autorun","fileid":"0a0b"}\n{"action":"RESTORE","archive":"2f1e3c4d-0000-4000-8000-000000000001","location":"/tmp"}\n' \
      >"$corpus/quarantine-restore.json"
    printf '[{"action":"delete","archive":"a"},{"action":"maintenance"},\n {"action":"unknown"}, {"action":1}, {"file":"f"}]' >"$corpus/array.json"
    printf '{"action":"quarantine","file":"/x","threat":"t","initiator":"i","fileid":"zz"} {"action":"restore","archive":"a","location":null} {"action":"quarantine","file":"\\u0000","threat":7,' \
      >"$corpus/bad-members.json"
    ;;
  maintenance_file_fuzz)
    printf '[restore-by-md5]\nitems = 0CC175B9C0F1B6A831C399E269772661 0cc175b9c0f1b6a831c399e269772661 92eb5ffee6ae2fec3ad71c777531578f\n' \
      >"$corpus/items.config"
    printf '; maintenance\r\n[restore-by-md5]\r\nitems = nothex 0CC175B9C0F1B6A831C399E26977266 \r\n  4A8A08F09D37B73795649038408B5F33\r\n[other]\r\nitems = 0CC175B9C0F1B6A831C399E269772661\r\n' \
      >"$corpus/malformed.config"
    printf '[restore-by-md5]\n' >"$corpus/no-items.config"
    ;;
  upload_url_fuzz)
    # The first byte picks the method (0 MD5, 1 SHA-1, 2 SHA-256); after a NUL, the client identifier.
    printf '\002https://samples.example/{sha256}?id={client_id}\000client-7' >"$corpus/sha256.url"
    printf '\000http://user:pw@host:8080/{md5}/{client_id}\000a b/c?d#e&f=g\303(x\377' >"$corpus/md5-userinfo.url"
    printf '\001{client_id}.example/{sha1}{sha1}\000{sha1}' >"$corpus/client-in-host.url"
    ;;
  *) echo "no seeds for $target" >&2; exit 1 ;;
esac
