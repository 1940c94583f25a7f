#!/usr/bin/env bash
# What a new user sees: ./run.sh viewer on an X display of its own (Xvfb, DejaVu fonts for the
# Cyrillic captions). Passes when the viewer reports the open link, its windows carry the demo
# project's captions, a click on the first table's "Получить" reports "Команда выполнена
# успешно", and a screenshot of the display was saved (SHOT_DIR, default the test's folder).
# Everything it started ends with it.
set -uo pipefail
src=$1 xshot=$2
shot_dir=${SHOT_DIR:-$PWD}
work=$(mktemp -d /tmp/tarvo-viewer-test.XXXXXX)
xvfb_pid="" run_pid=""
cleanup() {
  [ -n "$run_pid" ] && kill -TERM -- "-$run_pid" 2>/dev/null
  [ -n "$run_pid" ] && wait "$run_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- run.sh output:"; cat "$work/out" 2>/dev/null
  echo "--- windows:"; DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -v 'has no name' | head -40
  exit 1
}

exec {dfd}< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>"$work/xvfb.log" & echo "PID $!")
read -r a <&$dfd; read -r b <&$dfd
if [[ $a == "PID "* ]]; then xvfb_pid=${a#PID }; display=":$b"; else xvfb_pid=${b#PID }; display=":$a"; fi
export DISPLAY=$display
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
export PELAGON_HOME_FOR_RUN=$work/home TARVO_COMMON_APPDATA=$work/appdata

setsid "$src/run.sh" viewer --trace-status >"$work/out" 2>&1 &
run_pid=$!

for _ in $(seq 1 600); do
  grep -q "Канал связи открыт" "$work/out" && break
  kill -0 "$run_pid" 2>/dev/null || fail "run.sh ended"
  sleep 0.1
done
grep -q "Канал связи открыт" "$work/out" || fail "the link did not open within 60 s"
sleep 1  # let the windows paint

tree=$(xwininfo -root -tree 2>/dev/null)
demo=$(grep -o "Starting Pelagon with the demo project [^ ]*" "$work/out" | awk '{print $NF}')
[ -n "$demo" ] || fail "run.sh did not name the demo project"
grep -qF "\"Универсальный просмотрщик ModBus - $demo\"" <<<"$tree" || fail "main window caption"
grep -qF "\"$demo\"" <<<"$tree" || fail "project window caption"

# "Получить" on the demo's first table, as a user clicks it: the button's centre in the project
# window (frame at 8, 5 below the tab bar; the button at 255, 24 in the frame, 85 x 25).
win=$(xdotool search --name "^${demo}\$" 2>/dev/null | head -1)
[ -n "$win" ] || fail "no project window to click in"
xdotool mousemove --window "$win" 306 68 click 1
for _ in $(seq 1 100); do
  grep -q "Команда выполнена успешно" "$work/out" && break
  sleep 0.1
done
grep -q "Команда выполнена успешно" "$work/out" || fail "\"Получить\" read nothing within 10 s"
sleep 1  # the table repaints

mkdir -p "$shot_dir"
"$xshot" "$shot_dir/pelagon-run-viewer.png" 2>/dev/null || fail "screenshot"
echo "screenshot: $shot_dir/pelagon-run-viewer.png"
echo ok
