#!/usr/bin/env bash
# Seeds of the tool's fuzz targets (called by scripts/fuzz.sh): service protocol streams, setup
# files of a state directory and policy notes as the tool writes them.
#
#   make-seeds.sh TARGET CORPUS BUILD
set -euo pipefail
target="$1"
corpus="$2"
unit="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
case "$target" in
  service_protocol_fuzz)
    # The first byte chooses the size of the messages (its value modulo 6) and the line limit
    # (its value divided by 6, modulo 6).
    printf '\043{"words":["bGlzdA==","LS1hbGw="],"terminal":true}\n{"out":"aGVsbG8K"}\n{"err":""}\n{"exit":2}\n' \
      >"$corpus/request-and-replies"
    printf '\001{"words":["","YQ==","YWI=","/w=="],"terminal":1}\n{"exit":"1"}\n{"out":"bad"}\n[1]\n' >"$corpus/odd-members"
    printf '\024{"words":["bGlzdA=="]}\n{"words":' >"$corpus/ends-inside-a-line"
    ;;
  state_setup_fuzz)
    # The setup the tool writes into a new state directory, and one with every key it reads.
    sed -n '/^const char DEFAULT_SETUP_TEXT\[\] =/,/;$/p' "$unit/src/state_home.cpp" |
      sed -e '1d' -e 's/^ *"//' -e 's/\\n";\?$//' -e 's/\\"/"/g' >"$corpus/default.yaml"
    printf 'locations:\n  storage-path: "{rootdir}/{topdir}/db"\n  data-path: relative/{moduledir}\nquarantine:\n  archive-password: s3cret\n' \
      >"$corpus/templates.yaml"
    printf 'locations: 5\nquarantine: [archive-password]\n' >"$corpus/scalars.yaml"
    printf 'locations: &l {storage-path: a, data-path: *l}\n' >"$corpus/alias.yaml"
    ;;
  policy_note_fuzz)
    # The first byte chooses --json (odd).
    printf '\000{"applied":true,"cleanset":604800,"name":"default","retention":2592000,"time":1767500000}\n' >"$corpus/applied"
    printf '\001{"applied":false,"time":1767500000}\n' >"$corpus/revoked-json"
    printf '\000{"applied":true,"name":"a\\u001b]0;x\\u0007","retention":18446744073709551615,"cleanset":0,"time":-1}' >"$corpus/odd-values"
    printf '\000{"applied":"yes","time":1}' >"$corpus/wrong-types"
    ;;
  *) echo "no seeds for $target" >&2; exit 1 ;;
esac
