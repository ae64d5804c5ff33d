#!/usr/bin/env bash
# Seeds of the setup-file reader's fuzz target (called by scripts/fuzz.sh).
#
#   make-seeds.sh TARGET CORPUS BUILD
set -euo pipefail
corpus="$2"
cat >"$corpus/quarantine.yaml" <<'YAML'
locations:
  storage-path: "{rootdir}/db/quarantine.db"
  data-path: "{rootdir}/data"
  legacy-data-path: "{rootdir}/legacy"
  uploads-cache-path: "{rootdir}/uploads"
quarantine:
  delete-sample-retry-intervals: [10, 60, 600]
  archive-password: secret1
upload:
  method: sha256
  upload-url: "https://samples.example/{sha256}?id={client_id}"
  connect-timeout: 30
  transfer-timeout: ~
  root-ca-bundle: ""
YAML
cat >"$corpus/flow.yaml" <<'YAML'
{locations: {storage-path: db, data-path: /d/../d/., uploads-cache-path: /d/, legacy-data-path: null},
 quarantine: {delete-sample-retry-intervals: !!seq [0x10, 4294967295]},
 upload: {method: md5, upload-url: u, connect-timeout: null, transfer-timeout: 4294967296, root-ca-bundle: "{topdir}/ca.pem"}}
YAML
printf -- '- a\n- &x [*x]\n' >"$corpus/sequence.yaml"
