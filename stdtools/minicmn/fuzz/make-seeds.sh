#!/usr/bin/env bash
# Seeds of the INI reader's and the JSON stream splitter's fuzz targets (called by
# scripts/fuzz.sh).
#
#   make-seeds.sh TARGET CORPUS BUILD
set -euo pipefail
target="$1"
corpus="$2"
case "$target" in
  ini_config_fuzz)
    printf '[a]\nx = 1 ; note\n  2\n[b]\ny=\n  z\n' >"$corpus/continuations.ini"
    printf '\xef\xbb\xbf[s]\r\nx = a # b\r\nx = a;b\r\n; comment\r\n# comment\r\n\tmore\r\n' >"$corpus/bom-crlf.ini"
    printf 'top = level\n[ spaced ]\nname = value ;comment\n[empty]\n[maintenance]\nmd5 = 0CC175B9C0F1B6A831C399E269772661\n' \
      >"$corpus/sections.ini"
    printf '[s\nx = 1\n' >"$corpus/no-bracket.ini"
    ;;
  json_stream_fuzz)
    # The first byte chooses the size of the pieces the text is written in.
    printf '\x03{"a":1}{"b":{"c":"}"}}' >"$corpus/two-objects.json"
    printf '\x00[{"x":"\\"}"},{"y":[1,2,{}]}]' >"$corpus/array.json"
    printf '\x07 12 "text" {"open": {"deeper": "\\\\"} , "n": null }\n{"unterminated": ' >"$corpus/between.json"
    ;;
  *) echo "no seeds for $target" >&2; exit 1 ;;
esac
