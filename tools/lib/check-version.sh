#!/bin/sh
# check-version.sh PROGRAM NAME VERSION: PROGRAM --version prints exactly "NAME VERSION (Tarvo)" on
# stdout, nothing on stderr, and exits 0. The tests run it without a display, so a program that
# started its window system before looking at its arguments fails here instead of passing.
prog=$1 name=$2 version=$3
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$prog" --version >"$out" 2>"$err"
rc=$?
fail() {
  echo "FAIL: $name --version: $*"
  echo "stdout:"; cat "$out"; echo "stderr:"; cat "$err"
  exit 1
}
[ $rc -eq 0 ] || fail "status $rc"
[ "$(cat "$out")" = "$name $version (Tarvo)" ] || fail "expected \"$name $version (Tarvo)\""
[ "$(wc -l <"$out")" -eq 1 ] || fail "not one line"
[ -s "$err" ] && fail "wrote to stderr"
echo "ok: $(cat "$out")"
