#!/usr/bin/env bash
# Builds the Debian packages (quarantine, libquarantine-dev) with dpkg-buildpackage and checks
# them with lintian.
#
#   scripts/build-deb.sh [OUTDIR]      (default OUTDIR: build-deb/ in the tree, ignored by git)
#
# The tree's files (those git tracks or would track) are copied to OUTDIR/src and built there,
# so nothing of the package build lands in the tree; the packages end up in OUTDIR. A second
# run rebuilds only what changed. The build runs the test suite only when DEB_BUILD_OPTIONS
# is set without "nocheck" (default: "nocheck", as ./test.sh runs the suite anyway).
# Prints the paths of the .deb files, one a line, on standard output.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(mkdir -p "${1:-$root/build-deb}" && cd "${1:-$root/build-deb}" && pwd)"
src="$out/src"

"$root/scripts/install-deps.sh"

# The copy keeps the files' times, so that make rebuilds only what changed since the last run.
mkdir -p "$src"
(cd "$root" && git -c core.quotePath=false ls-files --cached --others --exclude-standard --deduplicate |
  while IFS= read -r file; do [ -f "$file" ] && printf '%s\n' "$file"; done) | sort >"$out/files.list"
(cd "$root" && tar -c --verbatim-files-from -T "$out/files.list") | tar -x -C "$src"
# What the tree no longer has must not stay in the copy; its build directory stays.
(cd "$src" && find . -path ./obj-\* -prune -o -type f -print | sed 's|^\./||' | sort |
  comm -13 "$out/files.list" - | xargs -r -d '\n' rm -f)
rm -f "$out/files.list"
# The build directory keeps the configuration it was made with: a new one needs a new directory.
if ! cmp -s "$src/debian/rules" "$out/rules.built"; then
  rm -rf "$src"/obj-*
fi

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS-nocheck} parallel=${QT_DEB_JOBS:-8}"
# The package's own test run must not build and install the packages again.
unset QT_PACKAGE_TEST
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

version="$(cd "$src" && dpkg-parsechangelog -S Version)"
arch="$(dpkg-architecture -q DEB_HOST_ARCH)"
rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
# -nc: the build directory of the last run is reused.
(cd "$src" && dpkg-buildpackage -us -uc -b -nc) >"$out/build.log" 2>&1 || {
  tail -n 60 "$out/build.log" >&2
  echo "build-deb: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
  exit 1
}
cp "$src/debian/rules" "$out/rules.built"
# Leaves the copy as a fresh unpack would be, but for the build directory.
(cd "$src" && rm -rf debian/.debhelper debian/quarantine debian/libquarantine-dev debian/tmp \
  debian/files debian/*.substvars debian/*.debhelper.log debian/debhelper-build-stamp)

changes="$out/quarantine_${version}_${arch}.changes"
lintian --fail-on error --info "$changes" >&2
ls "$out"/*_"${version}"_*.deb
