#!/usr/bin/env bash
# Builds the Debian package from the build tree BUILD into OUT with cpack (the install step of
# every program the tree already built, stripped, with the runtime dependencies computed).
set -euo pipefail
build=$1 out=$2
source "$(dirname "$0")/lib.sh"
command -v cpack >/dev/null || fail "cpack is missing"
command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps is missing (Debian package dpkg-dev)"
rm -rf "$out"
mkdir -p "$out"
cd "$build"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; fail "cpack failed"; }
deb=$(the_deb "$out")
echo "built $deb ($(stat -c %s "$deb") bytes)"
