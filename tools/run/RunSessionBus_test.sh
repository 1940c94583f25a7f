#!/usr/bin/env bash
# ./run.sh beside a session bus that is already running (a bus of the test's own, standing for
# the user's session):
#   1. it serves the run with a TarvoSrv of its own whose settings and logs are in the run's
#      folder (kept with --keep, the log complete), stops that server at exit and leaves
#      nothing registered, neither on the bus nor in the user's D-Bus folder;
#   2. a TarvoSrv that already serves the bus is left alone, and the run is refused, saying so;
#   3. --private-bus uses a bus of its own all the same, and its server, started by that bus,
#      has ended (its last log line written) before the run's folder is handed over;
#   4. Ctrl-C (SIGINT to run.sh's process group) ends a periodic poll with status 130 and stops
#      everything the run started, its folder removed.
# run.sh builds in the source tree's build/, as a user's run does (up to date when the tests
# run). Each run is bounded by a time-out.
set -uo pipefail
src=$1
work=$(mktemp -d /tmp/tarvo-runbus.XXXXXX)
bus_pid="" other_pid="" kept=()
cleanup() {
  [ -n "$other_pid" ] && kill "$other_pid" 2>/dev/null && wait "$other_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$work" "${kept[@]}"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- run.sh output:"; cat "$work/out" 2>/dev/null
  exit 1
}
# running PID: process PID runs (a zombie waiting to be reaped has ended).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
on_bus() {
  dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply=literal / \
    org.freedesktop.DBus.NameHasOwner string:org.tarvo.TarvoSrv 2>/dev/null | grep -q true
}
# kept_folder: sets dir to the folder run.sh said it kept, remembered for removal.
kept_folder() {
  dir=$(sed -n "s/^The run's folder is kept: \([^ ]*\) .*/\1/p" "$work/out")
  [ -n "$dir" ] && [ -d "$dir" ] || fail "run.sh did not keep its folder"
  kept+=("$dir")
}
# complete_log DIR: the server's log in the kept folder DIR has the read's frames and the
# server's closing line.
complete_log() {
  local logs=$1/appdata/Tarvo/TarvoSrv/Logs
  ls "$logs"/*.log >/dev/null 2>&1 || fail "no server log in $logs"
  grep -q "Out	OK	01 03 00 00 00 02" "$logs"/*.log || fail "the log lacks the request frame"
  grep -q "Закрытие сервера" "$logs"/*.log || fail "the log lacks the server's closing line"
  [ -z "$(find "$1/dbus-1" -type f 2>/dev/null)" ] || fail "the registration in $1 was left"
}

source "$src/tools/lib/private-bus.sh"
start_private_bus "$work/userbus"
export DBUS_SESSION_BUS_ADDRESS=$bus_address XDG_DATA_HOME=$work/xdg
unset TARVO_COMMON_APPDATA TARVO_BUS DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# 1. The running bus.
timeout 300 "$src/run.sh" --keep --read-holding 0 --count 2 --type u16 >"$work/out" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "1: status $rc"
grep -q "^Using the running session bus" "$work/out" || fail "1: the running bus was not used"
grep -q "value=\[0:1,1:2\]" "$work/out" || fail "1: no reply"
server=$(sed -n 's/^Started TarvoSrv (process \([0-9]*\)).*/\1/p' "$work/out")
[ -n "$server" ] || fail "1: run.sh did not say it started the server"
running "$server" && fail "1: the server $server still runs"
on_bus && fail "1: a server still serves the bus"
[ -z "$(find "$XDG_DATA_HOME" -type f 2>/dev/null)" ] || fail "1: files left in XDG_DATA_HOME"
kept_folder
complete_log "$dir"

# 2. A server already on the bus.
TARVO_COMMON_APPDATA=$work/other "$src/build/server/core/app/TarvoSrv" --no-gui \
  >"$work/other.log" 2>&1 &
other_pid=$!
for _ in $(seq 1 100); do on_bus && break; sleep 0.1; done
on_bus || fail "2: the test's own server did not start"
timeout 300 "$src/run.sh" >"$work/out" 2>&1
rc=$?
[ $rc -eq 1 ] || fail "2: status $rc"
grep -q "a TarvoSrv already serves this session bus (process $other_pid)" "$work/out" ||
  fail "2: the refusal does not name the running server"
run_dir=$(sed -n "s/^The run's folder: \([^ ]*\) .*/\1/p" "$work/out")
[ -n "$run_dir" ] && [ ! -e "$run_dir" ] || fail "2: the run's folder $run_dir was left"
kill -0 "$other_pid" 2>/dev/null && on_bus || fail "2: the running server was disturbed"
kill "$other_pid"
wait "$other_pid"
other_pid=""

# 3. A private bus beside the running one.
timeout 300 "$src/run.sh" --keep --private-bus --read-holding 0 --count 2 --type u16 \
  >"$work/out" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "3: status $rc"
grep -q "^Started a private session bus" "$work/out" || fail "3: no private bus"
grep -q "value=\[0:1,1:2\]" "$work/out" || fail "3: no reply"
kept_folder
complete_log "$dir"

# 4. Ctrl-C during a poll, on the running bus.
setsid "$src/run.sh" >"$work/out" 2>&1 &
run_pid=$!
for _ in $(seq 1 600); do
  [ "$(grep -c "^mbReadInputRegs .* mbcOK" "$work/out")" -ge 2 ] && break
  kill -0 "$run_pid" 2>/dev/null || fail "4: run.sh ended"
  sleep 0.1
done
[ "$(grep -c "^mbReadInputRegs .* mbcOK" "$work/out")" -ge 2 ] || fail "4: no polling within 60 s"
kill -INT -- "-$run_pid"
for _ in $(seq 1 300); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$run_pid" 2>/dev/null && fail "4: run.sh did not end within 30 s of Ctrl-C"
wait "$run_pid"
rc=$?
[ $rc -eq 130 ] || fail "4: status $rc"
server=$(sed -n 's/^Started TarvoSrv (process \([0-9]*\)).*/\1/p' "$work/out")
[ -n "$server" ] && ! running "$server" || fail "4: the server was not stopped"
on_bus && fail "4: a server still serves the bus"
run_dir=$(sed -n "s/^The run's folder: \([^ ]*\) .*/\1/p" "$work/out")
[ -n "$run_dir" ] && [ ! -e "$run_dir" ] || fail "4: the run's folder $run_dir was left"
devsim=$(sed -n 's/^Simulated instrument .* (process \([0-9]*\))$/\1/p' "$work/out")
[ -n "$devsim" ] && ! running "$devsim" || fail "4: the instrument was not stopped"
pgrep -s "$run_pid" >/dev/null && fail "4: processes of the run are left: $(pgrep -a -s "$run_pid")"
echo ok
