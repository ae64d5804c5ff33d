#!/usr/bin/env bash
# Seeds for legacy_record_fuzz: the records of seeds/*.json, encoded by flatc with the
# tests' schema.   make-seeds.sh TARGET CORPUS BUILD
set -euo pipefail
unit="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
flatc -b -o "$2" "$unit/tests/support/legacy_record.fbs" "$unit"/fuzz/seeds/*.json
