#!/usr/bin/env bash
# ./run.sh in a copy of the source tree whose first compiled file has been made invalid:
#   --help prints run.sh's own usage and builds nothing;
#   the run shows ninja's progress and the compiler's error naming the broken file, ends with
#   run.sh's own line saying the build failed, exits non-zero and starts nothing.
# The copy has no build tree, so its build starts with the broken file (ccache keeps the rest
# cheap); everything ends within the test's time-out.
set -uo pipefail
src=$1
copy=$(mktemp -d /tmp/tarvo-broken.XXXXXX)
trap 'rm -rf "$copy"' EXIT
fail() {
  echo "FAIL: $*"
  echo "--- output:"; cat "$copy/out" 2>/dev/null
  exit 1
}

tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -xf - ||
  fail "cannot copy the tree"

"$copy/run.sh" --help >"$copy/out" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "--help: status $rc"
head -n 1 "$copy/out" | grep -q '^Usage: ./run.sh' || fail "--help: not run.sh's usage"
grep -q -- '--keep' "$copy/out" || fail "--help does not name --keep"
[ -e "$copy/build" ] && fail "--help built something"

# The first file ninja compiles for the run's programs (the variant library's), made invalid.
broken=platform/variant/OleDate.cpp
printf '\nint broken_on_purpose = ;\n' >>"$copy/$broken"

export CCACHE_BASEDIR=$copy CCACHE_NOHASHDIR=1
unset DBUS_SESSION_BUS_ADDRESS
timeout 600 "$copy/run.sh" >"$copy/out" 2>&1
rc=$?
[ $rc -ne 0 ] || fail "the run passed with a broken build"
[ $rc -eq 124 ] && fail "the run did not end within 600 s"
grep -qE '^\[[0-9]+/[0-9]+\] ' "$copy/out" || fail "no build progress shown"
grep -qE "$broken:[0-9]+:[0-9]+: error: " "$copy/out" || fail "the compiler's error is not shown"
last=$(tail -n 1 "$copy/out")
[[ $last == "run.sh: the whole build output is in build/run-build.log"* ]] ||
  fail "the last line is not run.sh's: $last"
grep -A1 '^run.sh: the build failed; nothing was started' "$copy/out" | tail -n 1 |
  grep -qE "$broken:[0-9]+:[0-9]+: error: " || fail "run.sh's summary does not repeat the error"
grep -q "Simulated instrument\|Started a private session bus" "$copy/out" &&
  fail "something was started after the failed build"
echo ok
