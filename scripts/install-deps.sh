#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Does nothing when all of them are already installed.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3
  zlib1g-dev
  # fast deflate and inflate of archive entries
  libisal-dev
  libssl-dev openssl
  libcurl4-openssl-dev
  libjsoncpp-dev
  libyaml-cpp-dev
  # quarantinectl's command line
  libcli11-dev
  # the service's readiness notifications (sd_notify)
  libsystemd-dev
  # interoperability tests: third-party ZIP tools and Python's zipfile
  zip unzip p7zip-full python3
  # the side-by-side benchmark compares with igzip
  isal
  # the clang 14 build of test.sh, fuzzing (libFuzzer) and the sanitizer runtimes of clang
  clang libclang-rt-14-dev
  # legacy metadata records in the tests and fuzz seeds, encoded by the library itself
  libflatbuffers-dev flatbuffers-compiler
  # the wall-clock timer and process tests run small helpers; the service test bounds the
  # daemon's capabilities with setpriv
  util-linux attr procps
  # the Debian packages: scripts/build-deb.sh and their test
  dpkg-dev debhelper lintian
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi
echo "installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
