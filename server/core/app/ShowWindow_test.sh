#!/usr/bin/env bash
# What `TarvoSrv --show` shows: on an X display of its own (Xvfb: no window manager, no tray),
# a private session bus starts the server for a tarvoctl that polls the simulated instrument;
# the server's window stays hidden until `TarvoSrv --show` asks for it. Passes when --show
# exits 0 naming the server, the window is then on screen, and a screenshot of the display was
# saved as tarvosrv-show.png in SHOT_DIR (default the current folder). Everything it started
# ends with it.
#   ShowWindow_test.sh SOURCE_DIR TARVOSRV TARVOCTL DEVSIM XSHOT
set -uo pipefail
src=$1 srv=$2 ctl=$3 devsim=$4 xshot=$5
shot_dir=${SHOT_DIR:-$PWD}
work=$(mktemp -d /tmp/tarvo-show-test.XXXXXX)
xvfb_pid="" bus_pid="" devsim_pid="" ctl_pid=""
cleanup() {
  [ -n "$ctl_pid" ] && kill "$ctl_pid" 2>/dev/null && wait "$ctl_pid" 2>/dev/null
  # The bus started the server: it ends a second after tarvoctl's objects are released.
  if [ -n "$bus_pid" ]; then
    for _ in $(seq 1 50); do pgrep -f "^$srv AUTOMATION" >/dev/null || break; sleep 0.1; done
    kill "$bus_pid" 2>/dev/null
  fi
  [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- tarvoctl:"; tail -5 "$work/ctl.out" 2>/dev/null
  echo "--- --show:"; cat "$work/show.out" 2>/dev/null
  echo "--- windows:"; xwininfo -root -tree 2>/dev/null | grep -v 'has no name' | head -20
  exit 1
}
# The window's state on the display: IsViewable once shown, nothing while it was never shown.
map_state() { xwininfo -name "Tarvo Brannic 2" 2>/dev/null | awk '/Map State:/ {print $3}'; }

source "$src/tools/lib/private-bus.sh"

# Sized to the window (1200 x 460, placed at the bottom right) so the picture is mostly window.
exec {dfd}< <(Xvfb -displayfd 1 -screen 0 1240x520x24 -nolisten tcp 2>"$work/xvfb.log" & echo "PID $!")
read_started "$dfd"
exec {dfd}<&-
xvfb_pid=$started_pid
export DISPLAY=":$started_line"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM DBUS_SESSION_BUS_ADDRESS TARVO_BUS
export TARVO_COMMON_APPDATA=$work/appdata

# The bus hands DISPLAY and the settings folder to the server it starts.
start_private_bus "$work"
[ -n "$bus_address" ] || fail "no private bus"
"$srv" REGSERVER --dbus-dir "$work/dbus-1" >/dev/null || fail "REGSERVER"

exec {dfd}< <("$devsim" --baud 9600 --exit-after-ms 120000 2>"$work/devsim.log" & echo "PID $!")
read_started "$dfd"
exec {dfd}<&-
devsim_pid=$started_pid
pty=${started_line#PTY }
[ -e "$pty" ] || fail "the instrument did not start: $started_line"

"$ctl" --bus "$bus_address" --rs232 "$pty" --baud 9600 --read-input 0 --count 4 --type u16 \
  --period 300 --count-replies 0 >"$work/ctl.out" 2>&1 &
ctl_pid=$!
for _ in $(seq 1 200); do
  [ "$(wc -l <"$work/ctl.out")" -ge 3 ] && break
  kill -0 "$ctl_pid" 2>/dev/null || fail "tarvoctl ended"
  sleep 0.1
done
[ "$(wc -l <"$work/ctl.out")" -ge 3 ] || fail "no replies within 20 s"
[ "$(map_state)" != IsViewable ] || fail "the window was on screen before --show"

timeout 60 "$srv" --show --bus "$bus_address" >"$work/show.out" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "--show exited $rc"
grep -q "is shown" "$work/show.out" || fail "--show did not say the window is shown"
for _ in $(seq 1 50); do [ "$(map_state)" = IsViewable ] && break; sleep 0.1; done
[ "$(map_state)" = IsViewable ] || fail "the window is not on screen after --show"
sleep 1.5  # a few more polls reach the log, and the lists refresh once

mkdir -p "$shot_dir"
"$xshot" "$shot_dir/tarvosrv-show.png" 2>/dev/null || fail "screenshot"
cat "$work/show.out"
echo "screenshot: $shot_dir/tarvosrv-show.png"
echo ok
