#!/bin/sh
# Pelagon's command line: usage on stdout with status 0, a wrong option or a second file refused
# with status 2 and named. Run without a display, so a Qt start would abort instead of passing.
pelagon=$1
out=$(mktemp) err=$(mktemp) home=$(mktemp -d)
trap 'rm -rf "$out" "$err" "$home"' EXIT
export PELAGON_HOME=$home
fail() { echo "FAIL: $*"; echo "stdout:"; cat "$out"; echo "stderr:"; cat "$err"; exit 1; }

for help in --help -h; do
  "$pelagon" "$help" >"$out" 2>"$err"; rc=$?
  [ $rc -eq 0 ] || fail "$help: status $rc"
  head -n 1 "$out" | grep -q '^Usage: Pelagon' || fail "$help: no usage line"
  grep -q "$home" "$out" || fail "$help: does not name the settings folder"
  [ -s "$err" ] && fail "$help: wrote to stderr"
done

for bad in --bogus "-x" "a.vpr b.vpr"; do
  # shellcheck disable=SC2086
  "$pelagon" $bad >"$out" 2>"$err"; rc=$?
  [ $rc -eq 2 ] || fail "$bad: status $rc"
  grep -q "see Pelagon --help" "$err" || fail "$bad: no hint"
  [ -s "$out" ] && fail "$bad: wrote to stdout"
done
echo "ok"
