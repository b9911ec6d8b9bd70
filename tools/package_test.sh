#!/usr/bin/env bash
# Builds the Debian package from a clean clone of the checkout's HEAD (what is
# committed, nothing else), checks it with lintian (an error fails), then
# installs it on this machine, tries the installed program and purges it
# (tests/package/test_installed.py).
#
# Usage: tools/package_test.sh [FOLDER]
# FOLDER keeps the package, the build's log, lintian's report and the
# installed file list; without it, a temporary folder is removed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The package build's tools and its Build-Depends (debian/control), and what
# the installed program is tried with.
"$root/tools/install_missing.sh" \
  dpkg-dev debhelper dh-python fakeroot lintian git \
  cmake g++ python3.11 libpython3.11-dev zlib1g-dev libbz2-dev liblzma-dev libisal-dev libsimdjson-dev qt6-base-dev

if [ $# -gt 0 ]; then
  work="$(mkdir -p "$1" && cd "$1" && pwd)"
  rm -rf "$work/src"
else
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
fi

git clone --quiet --no-checkout "$root" "$work/src"
git -C "$work/src" checkout --quiet --detach "$(git -C "$root" rev-parse HEAD)"
echo "Building the package from $(git -C "$work/src" rev-parse --short HEAD) in $work"
if ! (cd "$work/src" && dpkg-buildpackage -us -uc -b -j"$(nproc)") >"$work/build.log" 2>&1; then
  tail -n 40 "$work/build.log" >&2
  exit 1
fi
version="$(dpkg-parsechangelog -l "$work/src/debian/changelog" -S Version)"

status=0
lintian --fail-on error "$work/dove_${version}_amd64.changes" >"$work/lintian.txt" 2>&1 || status=$?
cat "$work/lintian.txt"
if [ "$status" -ne 0 ]; then
  echo "lintian reports errors" >&2
  exit 1
fi

cd "$root/tests/package"
DOVE_PACKAGE="$work/dove_${version}_amd64.deb" DOVE_PACKAGE_RECORD="$work" \
  /usr/bin/python3.11 -m unittest -v test_installed
