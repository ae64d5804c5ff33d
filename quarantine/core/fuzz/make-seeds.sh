#!/usr/bin/env bash
# Seeds of the archive metadata reader's fuzz target (called by scripts/fuzz.sh): "meta" texts
# as the backup writes them.
#
#   make-seeds.sh TARGET CORPUS BUILD
set -euo pipefail
corpus="$2"
cat >"$corpus/meta.json" <<'JSON'
{
   "archive" : "2f1e3c4d-0000-4000-8000-000000000001",
   "attributes" : 5,
   "cleanset" : 3600,
   "entitlements" : {
      "client" : {
         "id" : 7
      },
      "scope" : [ "all", 1.5, true, null ]
   },
   "file" : "setup.exe",
   "filesize" : 18446744073709551615,
   "initiator" : "on-access",
   "location" : "/home/u/Downloads",
   "md5" : "0CC175B9C0F1B6A831C399E269772661",
   "policy" : "strict",
   "retention" : 18446744073709551614,
   "sha1" : "86F7E437FAA5A7FCE15D1DDCB9EAEAEA377667B8",
   "sha256" : "CA978112CA1BBDCAFAC231B39A23DC4DA786EFF8147C4E72B9807785AFEE48BB",
   "threat" : "Trojan.Generic",
   "timestamp" : 1700000000
}
JSON
printf '{"archive":"a","file":"f","location":"/","threat":"t","md5":"","sha1":"","sha256":"","initiator":"","policy":"","timestamp":0,"retention":0,"cleanset":0,"attributes":0,"entitlements":null}' \
  >"$corpus/no-filesize.json"
