#!/usr/bin/env bash
# The main job: live values of a simulated instrument, read through the real server.
#
# Installs what is missing and builds the programs it needs (ninja's progress on the screen; a
# failed build shows the compiler's error and ends the run), starts a private session bus when
# none is running, starts tarvo-devsim on a pseudo-terminal, registers TarvoSrv for that bus,
# and runs tarvoctl polling the instrument's input registers 0 and 1 (a ramp and a sine) once a
# second through TarvoSrv. The server's settings and logs live in a folder of this run, removed
# at exit unless --keep. Ctrl-C stops everything it started. ./run.sh --help tells the rest.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'EOF'
Usage: ./run.sh [--keep] [--private-bus] [TARVOCTL OPTIONS]
       ./run.sh [--keep] [--private-bus] viewer [PELAGON OPTIONS]
       ./run.sh --help

The main job: builds what it needs in build/ (ninja's progress is shown; when the build
fails, the compiler's error is shown and nothing is started), starts the simulated
instrument tarvo-devsim on a pseudo-terminal (address 1, 9600 bit/s, RTU) and reads its
live input registers once a second through the communication server TarvoSrv, with
tarvoctl. Ctrl-C stops everything it started.

The bus: when a session bus is running (DBUS_SESSION_BUS_ADDRESS answers), run.sh starts
TarvoSrv on it and stops it at exit; otherwise it starts a private session bus, which
starts the server on demand. Either way REGSERVER registers the server in the run's
folder only, and UNREGSERVER removes that again at exit: nothing is left on the bus.

The run's folder (/tmp/tarvo-run.XXXXXX, named at start) holds the server's settings and
logs (appdata/Tarvo/TarvoSrv/TarvoSrv.ini and appdata/Tarvo/TarvoSrv/Logs/, unless
TARVO_COMMON_APPDATA names another folder), the instrument's and the bus's messages and,
for the viewer, its settings and the demo project. It is removed at exit, unless --keep
is given or the program ended with an error.

Options (before the request or "viewer"):
  --keep          keep the run's folder at exit (logs, settings)
  --private-bus   use a private session bus even when one is running
  -h, --help      print this text and exit (nothing is built)

TARVOCTL OPTIONS replace the default request (--read-input 0 --count 2 --type u16
--period 1000 --count-replies 0); the link (--rs232 <the instrument's line>) is given by
run.sh. Example: ./run.sh --read-holding 0 --count 4 --type u16 --json
tarvoctl's own options: build/tools/tarvoctl/tarvoctl --help

viewer starts the ModBus viewer Pelagon instead (needs a desktop session), with settings
of its own for this run (RS-232 on the instrument's line, connect on open) and a demo
project; closing the viewer stops everything. PELAGON OPTIONS: --trace-status.

Exit status: that of tarvoctl or Pelagon; 1 when the build or the set-up failed.
EOF
}

keep=0 private_bus=0 mode=tarvoctl
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --keep) keep=1 ;;
    --private-bus) private_bus=1 ;;
    viewer)
      [ $mode = viewer ] && break
      mode=viewer ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done

source tools/lib/private-bus.sh

# build_progress LOG: the build's output on the screen as it comes, and all of it in LOG. On a
# terminal ninja's status lines ("[12/109] Building CXX object ...") replace each other on one
# line; everything else (warnings, the compiler's errors) stays on the screen.
build_progress() {
  local log=$1 line tty=0 pending=0 width=80 fd
  [ -t 1 ] && tty=1 && width=$(tput cols 2>/dev/null || echo 80)
  exec {fd}>"$log"
  while IFS= read -r line; do
    printf '%s\n' "$line" >&"$fd"
    if [ $tty = 1 ] && [[ $line =~ ^\[[0-9]+/[0-9]+\]\  ]]; then
      printf '\r\033[K%s' "${line:0:width-1}"
      pending=1
    else
      [ $pending = 1 ] && printf '\n'
      pending=0
      printf '%s\n' "$line"
    fi
  done
  [ $pending = 1 ] && printf '\n'
  exec {fd}>&-
  return 0
}

# first_error LOG: the first line of LOG that names an error (the compiler's, the linker's,
# CMake's or ninja's), else ninja's FAILED line.
first_error() {
  grep -m1 -E ': (fatal )?error: |undefined reference to|^CMake Error|^ninja: error' "$1" ||
    grep -m1 '^FAILED: ' "$1" || true
}

tools/install-deps.sh
if [ $mode = viewer ]; then
  targets=(TarvoSrv tarvo-devsim Pelagon tarvo-demoproject)
else
  targets=(TarvoSrv tarvoctl tarvo-devsim)
fi
mkdir -p build
if [ ! -f build/build.ninja ]; then
  echo "Configuring the build in build/ ..."
  if ! cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/run-configure.log 2>&1
  then
    cat build/run-configure.log
    echo "run.sh: configuring the build failed (see above; also in build/run-configure.log);" \
      "nothing was started." >&2
    exit 1
  fi
fi
echo "Building ${targets[*]} in build/ ..."
if ! cmake --build build -j "$(nproc)" --target "${targets[@]}" 2>&1 |
  build_progress build/run-build.log; then
  echo >&2
  echo "run.sh: the build failed; nothing was started. The first error:" >&2
  echo "  $(first_error build/run-build.log)" >&2
  echo "run.sh: the whole build output is in build/run-build.log; fix the error and run ./run.sh again." >&2
  exit 1
fi

if [ $mode = viewer ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] &&
  [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  echo "No display (DISPLAY is not set): start ./run.sh viewer from a desktop session." >&2
  exit 1
fi

work=$(mktemp -d /tmp/tarvo-run.XXXXXX)
devsim_pid="" bus_pid="" server_pid="" registered=0 logs=""
dbus_dir_args=(--dbus-dir "$work/dbus-1")

# dbus_call METHOD ARGS...: a call to the bus itself on the session bus; prints the answer.
dbus_call() {
  dbus-send --session --dest=org.freedesktop.DBus --type=method_call --print-reply=literal \
    / "org.freedesktop.DBus.$1" "${@:2}" 2>/dev/null
}
server_on_bus() { [[ $(dbus_call NameHasOwner string:org.tarvo.TarvoSrv) == *true* ]]; }
# The process that serves the server's name on the bus; empty when none does.
server_process() {
  dbus_call GetConnectionUnixProcessID string:org.tarvo.TarvoSrv | awk '{print $NF}'
}
# running PID: whether process PID runs. One that has ended but is not reaped yet (a zombie: the
# instrument's parent is gone, so the system reaps it in its own time) has ended.
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat:0:1}" != Z ]
}
# wait_ended PID TENTHS: waits up to TENTHS tenths of a second for process PID to end.
wait_ended() {
  local n
  for ((n = 0; n < $2; n++)); do
    running "$1" || return 0
    sleep 0.1
  done
  return 1
}

cleanup() {
  local rc=$?
  trap - EXIT INT TERM HUP
  set +e
  [ -n "$devsim_pid" ] && kill "$devsim_pid" 2>/dev/null && wait_ended "$devsim_pid" 50
  if [ -n "$server_pid" ]; then
    # Started by run.sh on the running session bus: stopped here, and waited for, so that its
    # log is complete.
    kill -TERM "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
  elif [ -n "$bus_pid" ]; then
    # Started by the private bus: it ends by itself a second after its clients let go (and
    # writes its last log lines); one that does not is told to stop before the bus goes.
    local pid
    pid=$(server_process)
    if [ -n "$pid" ] && ! wait_ended "$pid" 50; then
      kill -TERM "$pid" 2>/dev/null
      wait_ended "$pid" 100
    fi
    kill "$bus_pid" 2>/dev/null
  fi
  if [ $registered = 1 ]; then
    build/server/core/app/TarvoSrv UNREGSERVER "${dbus_dir_args[@]}" >/dev/null ||
      echo "run.sh: could not remove the registration in $work/dbus-1" >&2
  fi
  # A run that failed once things were under way keeps its folder too: its logs say why.
  if [ $keep = 1 ] || { [ $registered = 1 ] && [ $rc -ne 0 ] && [ $rc -ne 130 ] &&
    [ $rc -ne 143 ]; }; then
    echo "The run's folder is kept: $work (the server's logs: $logs)" >&2
  else
    rm -rf "$work"
  fi
  exit $rc
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The server's settings and logs go to a folder of this run unless the caller chose one.
export TARVO_COMMON_APPDATA=${TARVO_COMMON_APPDATA:-$work/appdata}
logs=$TARVO_COMMON_APPDATA/Tarvo/TarvoSrv/Logs
echo "The run's folder: $work ($([ $keep = 1 ] && echo "kept at exit" || echo "removed at exit; --keep keeps it"))"
echo "The server's settings and logs: $TARVO_COMMON_APPDATA/Tarvo/TarvoSrv (logs in Logs/ there)"

# The bus (and with it the server), the server started here and the instrument run in sessions
# of their own, so that Ctrl-C reaches tarvoctl alone, which then stops its request and lets go
# of the link.
if [ $private_bus = 0 ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] &&
  dbus_call GetId >/dev/null; then
  echo "Using the running session bus."
  if server_on_bus; then
    echo "run.sh: a TarvoSrv already serves this session bus (process $(server_process));" \
      "it would serve this run with its own settings and logs. Stop it, or run" \
      "./run.sh --private-bus." >&2
    exit 1
  fi
  own_server=1
else
  start_private_bus "$work"
  export DBUS_SESSION_BUS_ADDRESS=$bus_address
  echo "Started a private session bus: $bus_address"
  own_server=0
fi
export TARVO_BUS=$DBUS_SESSION_BUS_ADDRESS

exec 4< <(setsid build/tools/devsim/tarvo-devsim --baud 9600 2>"$work/devsim.log" & echo "PID $!")
read_started 4
devsim_pid=${started_pid}
pty=${started_line#PTY }
echo "Simulated instrument (address 1, 9600 baud, RTU) on $pty (process $devsim_pid)"

# Registered in the run's folder: the private bus looks there for the activation file, and
# the viewer for the type library. Nothing is written to the user's own D-Bus folders.
registered=1
build/server/core/app/TarvoSrv REGSERVER "${dbus_dir_args[@]}"
export XDG_DATA_DIRS="$work:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"

if [ $own_server = 1 ]; then
  # A server the running bus started would have the bus's environment, not this run's folder:
  # this one is started here, with it, and serves until the run ends.
  setsid build/server/core/app/TarvoSrv >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    server_on_bus && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
      wait "$server_pid" || true
      server_pid=""
      cat "$work/server.log" >&2
      echo "run.sh: TarvoSrv ended at start (its messages are above)." >&2
      exit 1
    fi
    sleep 0.1
  done
  if ! server_on_bus; then
    echo "run.sh: TarvoSrv did not appear on the bus within 10 s (see $work/server.log)." >&2
    exit 1
  fi
  echo "Started TarvoSrv (process $server_pid) on the session bus; it stops when the run ends."
fi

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
