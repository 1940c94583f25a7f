#!/usr/bin/env bash
# The main job: live values of a simulated instrument, read through the real server.
#
# Installs what is missing and builds the programs it needs, starts a private session bus when
# none is running, starts tarvo-devsim on a pseudo-terminal, registers TarvoSrv for activation on
# that bus, and runs tarvoctl polling the instrument's input registers 0 and 1 (a ramp and a
# sine) once a second through TarvoSrv, which the bus starts on demand. Ctrl-C stops everything
# it started. Arguments replace the request (see build/tools/tarvoctl/tarvoctl --help), e.g.
#   ./run.sh --read-holding 0 --count 4 --type u16 --json
#
#   ./run.sh viewer [PELAGON ARGS]
# does the same set-up and starts the viewer Pelagon instead of tarvoctl: with settings of its
# own (a private PELAGON_HOME) whose RS-232 link is the instrument's pseudo-terminal and which
# connect when a project opens, and with a demo project. Closing the viewer stops everything.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
mode=tarvoctl
if [ "${1:-}" = viewer ]; then
  mode=viewer
  shift
fi
if [ $mode = viewer ]; then
  echo "Building TarvoSrv, tarvo-devsim, Pelagon and tarvo-demoproject ..."
  cmake --build build -j "$(nproc)" --target TarvoSrv tarvo-devsim Pelagon tarvo-demoproject >/dev/null
else
  echo "Building TarvoSrv, tarvoctl and tarvo-devsim ..."
  cmake --build build -j "$(nproc)" --target TarvoSrv tarvoctl tarvo-devsim >/dev/null
fi

work=$(mktemp -d /tmp/tarvo-run.XXXXXX)
devsim_pid="" bus_pid=""
cleanup() {
  trap - EXIT INT TERM
  [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null || true
  if [ -n "$bus_pid" ]; then
    # The server ends by itself once tarvoctl has released its objects; give it a moment.
    sleep 1.5
    kill "$bus_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

source tools/lib/private-bus.sh

# The bus (and with it the server it starts) and the instrument run in sessions of their own, so
# that Ctrl-C reaches tarvoctl alone, which then stops its request and lets go of the link.

# The server's settings and logs go to a folder of this run unless the caller chose one.
export TARVO_COMMON_APPDATA=${TARVO_COMMON_APPDATA:-$work/appdata}

dbus_dir_args=()
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && dbus-send --session --dest=org.freedesktop.DBus \
     --type=method_call --print-reply / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
  echo "Using the running session bus."
else
  start_private_bus "$work"
  address=$bus_address
  export DBUS_SESSION_BUS_ADDRESS=$address
  dbus_dir_args=(--dbus-dir "$work/dbus-1")
  echo "Started a private session bus: $address"
fi
export TARVO_BUS=$DBUS_SESSION_BUS_ADDRESS

exec 4< <(setsid build/tools/devsim/tarvo-devsim --baud 9600 2>"$work/devsim.log" & echo "PID $!")
read_started 4
devsim_pid=${started_pid}
pty=${started_line#PTY }
echo "Simulated instrument (address 1, 9600 baud, RTU) on $pty"

build/server/core/app/TarvoSrv REGSERVER "${dbus_dir_args[@]}"

if [ $mode = viewer ]; then
  # The viewer's own settings for this run: RS-232 on the instrument's line at 9600 bit/s
  # (speed ordinal 3), address 1, RTU, and connect when a project opens.
  export PELAGON_HOME=${PELAGON_HOME_FOR_RUN:-$work/pelagon}
  mkdir -p "$PELAGON_HOME"
  chmod 700 "$PELAGON_HOME"
  printf '%s\r\n' '[Master]' 'TransportType=0' '[Modbus]' 'Mode=0' 'Parity=0' \
    '[RS232Transport]' "Port=$pty" 'Speed=3' 'FlowControl=0' 'AnswerDelay=1000' 'Retries=3' \
    'ByteTimeout=20' '[Option]' 'AutoConnect=1' 'AutoLoad=0' >"$PELAGON_HOME/Pelagon.ini"
  chmod 600 "$PELAGON_HOME/Pelagon.ini"
  build/tools/demoproject/tarvo-demoproject "$work/demo.vpr"
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
    echo "No display (DISPLAY is not set): start ./run.sh viewer from a desktop session." >&2
    exit 1
  fi
  # The connect command looks for the type library REGSERVER wrote for this bus.
  [ ${#dbus_dir_args[@]} -gt 0 ] && export XDG_DATA_DIRS="$work:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
  echo "Starting Pelagon with the demo project $work/demo.vpr (settings in $PELAGON_HOME)"
  set +e
  build/viewer/project/app/Pelagon "$@" "$work/demo.vpr"
  rc=$?
  set -e
  exit $rc
fi

if [ $# -eq 0 ]; then
  set -- --read-input 0 --count 2 --type u16 --period 1000 --count-replies 0
fi
echo "Polling through TarvoSrv (Ctrl-C stops):"
echo "  \$ tarvoctl --rs232 $pty $*"
set +e
build/tools/tarvoctl/tarvoctl --rs232 "$pty" "$@"
rc=$?
set -e
exit $rc
