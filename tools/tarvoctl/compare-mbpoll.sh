#!/usr/bin/env bash
# Benchmark, not a test: the time to read one holding register of ten devices on one line, one
# of them absent, with `tarvoctl --addr 1-10` (through the real server on a private bus) and with
# `mbpoll -a 1:10` (a peer tool that owns the line itself), in the same run, alternately, against
# tarvo-devsim answering every address but 7 at the pace of a real line. Both at the same
# speed, 8N1, one attempt, the same time-out for a device's answer. Prints the median of each
# and their ratio (below 1: tarvoctl is faster).
#
#   tools/tarvoctl/compare-mbpoll.sh [-n ROUNDS] [-d DEVICES] [-b BAUD] [-t TIMEOUT_MS]
#                                    [-B BUILD_DIR]
#
#   -n  rounds, each one run of both (default 10)
#   -d  the devices asked, addresses 1 to DEVICES (default 10); 7 is the absent one
#   -b  the line speed (default 19200, mbpoll's default)
#   -t  the time-out for a device's first byte (default 1000, mbpoll's default of 1 s)
#   -B  the build folder holding TarvoSrv, tarvoctl and tarvo-devsim (default build)
#
# The server runs all along (another client holds it, as a running service would); the first
# tarvoctl run, which the bus starts the server for, is shown apart.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then sed -n '2,19p' "$0"; exit 0; fi
cd "$(dirname "$0")/../.."

rounds=10 devices=10 baud=19200 timeout_ms=1000 build=build
while getopts "n:d:b:t:B:" opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    d) devices=$OPTARG ;;
    b) baud=$OPTARG ;;
    t) timeout_ms=$OPTARG ;;
    B) build=$OPTARG ;;
    *) sed -n '2,19p' "$0"; exit 2 ;;
  esac
done

server=$build/server/core/app/TarvoSrv
ctl=$build/tools/tarvoctl/tarvoctl
devsim=$build/tools/devsim/tarvo-devsim
for p in "$server" "$ctl" "$devsim"; do
  [ -x "$p" ] ||
    { echo "compare: $p is missing; build TarvoSrv tarvoctl tarvo-devsim" >&2; exit 2; }
done
command -v mbpoll >/dev/null ||
  { echo "compare: mbpoll is missing (tools/install-deps.sh)" >&2; exit 2; }

work=$(mktemp -d /tmp/tarvo-mbpoll.XXXXXX)
pids=() bus_pid=""
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$bus_pid" ]; then
    sleep 2  # the server leaves by itself once its clients are gone
    kill "$bus_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export TARVO_COMMON_APPDATA=$work/appdata
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
source tools/lib/private-bus.sh
start_private_bus "$work"
export DBUS_SESSION_BUS_ADDRESS=$bus_address TARVO_BUS=$bus_address
"$server" REGSERVER --dbus-dir "$work/dbus-1" >/dev/null

# start_devsim NAME ARGS...: an instrument on a new pseudo-terminal at $work/NAME.
start_devsim() {
  local name=$1 fd
  shift
  exec {fd}< <(setsid "$devsim" --link "$work/$name" "$@" 2>"$work/$name.log" & echo "PID $!")
  read_started "$fd"
  exec {fd}<&-
  pids+=("$started_pid")
  [[ $started_line == "PTY "* ]] || { echo "compare: instrument $name did not start" >&2; exit 1; }
}
start_devsim line --addr 1-6,8-247 --line-pace --baud "$baud"
answering=$((devices >= 7 ? devices - 1 : devices))
start_devsim idle

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# The server takes the line exclusively and lets it go shortly after its client: the next run
# waits until nobody holds it, so that neither reads the other's answers.
wait_line_free() {
  for _ in $(seq 200); do
    flock -n -E 99 "$work/line" true 2>/dev/null && return
    sleep 0.01
  done
  echo "compare: the line stays in use" >&2
  exit 1
}

run_tarvoctl() {
  "$ctl" --rs232 "$work/line" --baud "$baud" --answer-delay "$timeout_ms" --addr "1-$devices" \
    --read-holding 0 --count 1 >"$work/tarvoctl.out" 2>&1 || true
  if [ "$(grep -c 'result=0 ' "$work/tarvoctl.out")" != "$answering" ]; then
    echo "compare: tarvoctl did not read $answering devices:" >&2
    cat "$work/tarvoctl.out" >&2
    exit 1
  fi
}
run_mbpoll() {
  mbpoll -m rtu -b "$baud" -d 8 -s 1 -P none -a "1:$devices" -t 4 -r 1 -c 1 -1 \
    -o "$(awk "BEGIN{print $timeout_ms / 1000}")" "$work/line" >"$work/mbpoll.out" 2>&1 || true
  if [ "$(grep -c '^\[1\]:' "$work/mbpoll.out")" != "$answering" ]; then
    echo "compare: mbpoll did not read $answering devices:" >&2
    cat "$work/mbpoll.out" >&2
    exit 1
  fi
}

t0=$(now_ms)
run_tarvoctl
cold=$(($(now_ms) - t0))
# Holds the server, as a running service is held, on a line of its own with nothing to do.
"$ctl" --rs232 "$work/idle" --status --period 3600000 >/dev/null 2>&1 &
pids+=("$!")
sleep 0.5

ctl_ms=() mb_ms=()
for ((i = 0; i < rounds; i++)); do
  wait_line_free
  t0=$(now_ms); run_mbpoll; mb_ms+=($(($(now_ms) - t0)))
  wait_line_free
  t0=$(now_ms); run_tarvoctl; ctl_ms+=($(($(now_ms) - t0)))
done

median() {
  printf '%s\n' "$@" | sort -n |
    awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'
}
ctl_med=$(median "${ctl_ms[@]}")
mb_med=$(median "${mb_ms[@]}")
echo "$devices devices, $((devices - answering)) absent, one holding register each," \
     "$baud bit/s 8N1, time-out $timeout_ms ms, $rounds rounds"
printf '  %-23s: median %s ms  (runs: %s)\n' "tarvoctl --addr 1-$devices" "$ctl_med" "${ctl_ms[*]}"
printf '  %-23s: median %s ms  (runs: %s)\n' "mbpoll -a 1:$devices" "$mb_med" "${mb_ms[*]}"
echo "  ratio tarvoctl / mbpoll: $(awk "BEGIN{printf \"%.3f\", $ctl_med / $mb_med}")"
echo "  tarvoctl's first run, the server started by the bus: $cold ms"
