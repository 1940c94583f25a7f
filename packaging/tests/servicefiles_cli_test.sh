#!/usr/bin/env bash
# tarvo-servicefiles as the install step runs it: good arguments write both files; bad ones exit
# 2 with a reason and write nothing; a folder that cannot be made exits 1.
set -euo pipefail
prog=$1
source "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$prog" --help | grep -q "^Usage: tarvo-servicefiles" || fail "--help prints no usage"

# expected status | arguments (OUT is the output folder)
while IFS='|' read -r want args; do
  rm -rf "$work/out"
  rc=0
  # shellcheck disable=SC2086
  "$prog" ${args//OUT/$work/out} >"$work/log" 2>&1 || rc=$?
  [ "$rc" = "$want" ] || { cat "$work/log"; fail "status $rc for '$args', expected $want"; }
  if [ "$want" = 0 ]; then
    [ -f "$work/out/system-services/org.tarvo.TarvoSrv.service" ] &&
      [ -f "$work/out/system.d/org.tarvo.TarvoSrv.conf" ] || fail "'$args' wrote no files"
  else
    grep -q "^tarvo-servicefiles: " "$work/log" || fail "'$args' gave no reason"
    [ ! -e "$work/out" ] || fail "'$args' was refused but wrote $(find "$work/out")"
  fi
done <<'CASES'
0|--exec /usr/bin/TarvoSrv OUT
0|--exec /opt/t/bin/TarvoSrv --user tarvosrv --group plugdev --unit tarvosrv.service OUT
2|--exec usr/bin/TarvoSrv OUT
2|OUT
2|--exec /usr/bin/TarvoSrv
2|--exec /usr/bin/TarvoSrv --user 9bad OUT
2|--exec /usr/bin/TarvoSrv --group a<b OUT
2|--exec /usr/bin/TarvoSrv --unit tarvosrv OUT
2|--exec /usr/bin/TarvoSrv --frobnicate OUT
2|--exec /usr/bin/TarvoSrv OUT OUT/second
1|--exec /usr/bin/TarvoSrv /proc/no-such-folder/x
CASES
echo PASS
