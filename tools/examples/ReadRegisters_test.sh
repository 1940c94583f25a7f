#!/usr/bin/env bash
# The scripting example tools/examples/read_registers.py against the real TarvoSrv on a private
# bus and tarvo-devsim on a pseudo-terminal: the registers it prints are the instrument's (an
# array of four, and a single value), an absent device gives its result and status 1, and a bus
# on which the server is not registered is named as such. Everything it starts ends with it.
set -uo pipefail
example=$1 tarvosrv=$2 devsim=$3 src=$4
work=$(mktemp -d /tmp/tarvo-example.XXXXXX)
devsim_pid="" bus_pid=""
cleanup() {
  [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null
  if [ -n "$bus_pid" ]; then
    # The server leaves a second after its last object; then the bus may go.
    for _ in $(seq 1 50); do
      dbus-send --bus="$bus_address" --dest=org.freedesktop.DBus --type=method_call \
        --print-reply=literal / org.freedesktop.DBus.NameHasOwner string:org.tarvo.TarvoSrv \
        2>/dev/null | grep -q true || break
      sleep 0.1
    done
    kill "$bus_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- stdout:"; cat "$work/out"; echo "--- stderr:"; cat "$work/err"
  echo "--- server log:"; cat "$work"/appdata/Tarvo/TarvoSrv/Logs/*.log 2>/dev/null | tail -20
  exit 1
}
# run ARGS...: the example with a time limit; sets rc.
run() {
  timeout 60 "$example" "$@" >"$work/out" 2>"$work/err"
  rc=$?
}

# The bus starts the server with the bus's environment: settings and logs in the test's folder,
# no window.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export TARVO_COMMON_APPDATA=$work/appdata
source "$src/tools/lib/private-bus.sh"
start_private_bus "$work"
export TARVO_BUS=$bus_address

printf '%s\n' defaults 'hr 20 48879' 'hr 21 0' 'hr 22 4660' 'hr 23 65535' >"$work/map"
exec {fd}< <(setsid "$devsim" --map "$work/map" 2>"$work/devsim.log" & echo "PID $!")
read_started "$fd"
devsim_pid=$started_pid
pty=${started_line#PTY }
[ -e "$pty" ] || fail "tarvo-devsim did not start: $started_line"

run "$pty"
[ $rc -eq 3 ] || fail "not registered: status $rc"
grep -q "TarvoSrv is not registered on this bus" "$work/err" || fail "not registered: message"

"$tarvosrv" REGSERVER --dbus-dir "$work/dbus-1" >/dev/null || fail "REGSERVER"

run "$pty" --start 20 --count 4
[ $rc -eq 0 ] || fail "four registers: status $rc"
printf 'register %s\n' "20 = 48879" "21 = 0" "22 = 4660" "23 = 65535" | diff - "$work/out" ||
  fail "four registers: other values"

run "$pty" --start 22 --count 1
[ $rc -eq 0 ] || fail "one register: status $rc"
[ "$(cat "$work/out")" = "register 22 = 4660" ] || fail "one register: other value"

run "$pty" --addr 7 --answer-delay 100
[ $rc -eq 1 ] || fail "absent device: status $rc"
grep -q "device 7 answered with result 1 mbcNoAnswer" "$work/err" || fail "absent device: message"
[ -s "$work/out" ] && fail "absent device: values printed"
echo ok
