#!/usr/bin/env bash
# Soak of the serial path under load: the real server on a private bus, tarvo-devsim instruments
# on pseudo-terminals and many tarvoctl clients polling them, some sharing one link and some on
# links of their own. Reports per link the requests answered, the answers with each non-zero
# result and the lost ones (no answer, result 1), and the fragments an instrument dropped.
# Exit status 1 when anything was lost, refused or dropped, or a client failed.
#
#   tools/soak/soak.sh [-n CLIENTS] [-d SECONDS] [-p PERIOD_MS] [-b BAUD] [-B BUILD_DIR] [-k]
#
#   -n  clients on the shared link, and as many on links of their own (default 20)
#   -d  how long the clients poll (default 120)
#   -p  the period of each client's request (default 100)
#   -b  the link speed the clients ask for (default 19200)
#   -B  the build folder holding TarvoSrv, tarvoctl and tarvo-devsim (default build)
#   -k  keep the run's folder (logs of the server, the instruments and the clients)
set -euo pipefail
cd "$(dirname "$0")/../.."

clients=20 seconds=120 period=100 baud=19200 build=build keep=0
while getopts "n:d:p:b:B:k" opt; do
  case $opt in
    n) clients=$OPTARG ;;
    d) seconds=$OPTARG ;;
    p) period=$OPTARG ;;
    b) baud=$OPTARG ;;
    B) build=$OPTARG ;;
    k) keep=1 ;;
    *) sed -n '2,16p' "$0"; exit 2 ;;
  esac
done

server=$build/server/core/app/TarvoSrv
ctl=$build/tools/tarvoctl/tarvoctl
devsim=$build/tools/devsim/tarvo-devsim
for p in "$server" "$ctl" "$devsim"; do
  [ -x "$p" ] || { echo "soak: $p is missing; build TarvoSrv tarvoctl tarvo-devsim" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tarvo-soak.XXXXXX)
pids=() bus_pid=""
cleanup() {
  trap - EXIT INT TERM
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if [ -n "$bus_pid" ]; then
    sleep 2  # the server leaves by itself once its clients are gone
    kill "$bus_pid" 2>/dev/null || true
  fi
  if [ "$keep" = 1 ]; then echo "soak: logs kept in $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export TARVO_COMMON_APPDATA=$work/appdata
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
mkdir -p "$work/clients"
source tools/lib/private-bus.sh
start_private_bus "$work"
address=$bus_address
export DBUS_SESSION_BUS_ADDRESS=$address TARVO_BUS=$address
"$server" REGSERVER --dbus-dir "$work/dbus-1" >/dev/null

# An instrument on a new pseudo-terminal; sets $pty. Its stderr holds what it dropped.
start_devsim() {
  local name=$1 fd tag value pid=""
  exec {fd}< <(setsid "$devsim" --baud "$baud" 2>"$work/$name.devsim.log" & echo "PID $!")
  pty=""
  # The two lines come in either order: the instrument may speak before the shell does.
  for _ in 1 2; do
    read -r tag value <&$fd
    case $tag in PID) pid=$value ;; PTY) pty=$value ;; esac
  done
  exec {fd}<&-
  pids+=("$pid")
  [ -n "$pty" ] || { echo "soak: instrument $name did not start" >&2; exit 1; }
}

start_client() {  # link-name pty index
  "$ctl" --rs232 "$2" --baud "$baud" --read-input 0 --count 2 --type u16 --period "$period" \
    --qid "$3" --json >"$work/clients/$1.$3.out" 2>"$work/clients/$1.$3.err" &
  client_pids+=("$!")
}

client_pids=()
start_devsim shared
shared_pty=$pty
for ((i = 1; i <= clients; i++)); do start_client shared "$shared_pty" "$i"; done
for ((i = 1; i <= clients; i++)); do
  start_devsim "own$i"
  start_client "own$i" "$pty" "$i"
done
echo "soak: $clients clients on a shared link and $clients on links of their own," \
     "every ${period} ms for ${seconds} s at $baud bit/s"
sleep "$seconds"
failed=0
for p in "${client_pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
for p in "${client_pids[@]}"; do
  # 130: stopped by the interrupt, as asked; anything else is a client that gave up.
  wait "$p" || { rc=$?; [ "$rc" = 130 ] || [ "$rc" = 0 ] || failed=$((failed + 1)); }
done

# One line per link: answered, each non-zero result, lost, dropped fragments.
status=0
report() {  # link-name
  local files=("$work/clients/$1".*.out) counts ok lost other dropped
  counts=$(cat "${files[@]}" | grep -o '"result":[0-9]*' | cut -d: -f2 | sort -n | uniq -c || true)
  ok=$(awk '$2 == 0 {print $1}' <<<"$counts"); ok=${ok:-0}
  lost=$(awk '$2 == 1 {print $1}' <<<"$counts"); lost=${lost:-0}
  other=$(awk '$2 > 1 {printf "%s result %s=%s", sep, $2, $1; sep=","}' <<<"$counts")
  dropped=$(grep -c '^dropped' "$work/$1.devsim.log" || true)
  printf '%-8s answered %7d  lost %4d  dropped %3d  %s\n' "$1" "$ok" "$lost" "$dropped" \
         "${other:-no other results}"
  if [ "$lost" != 0 ] || [ -n "$other" ] || [ "$dropped" != 0 ] || [ "$ok" = 0 ]; then status=1; fi
  total_ok=$((total_ok + ok)) total_lost=$((total_lost + lost))
}
total_ok=0 total_lost=0
report shared
for ((i = 1; i <= clients; i++)); do report "own$i"; done
echo "total    answered $total_ok  lost $total_lost  clients failed $failed"
[ "$failed" = 0 ] || status=1
[ "$status" = 0 ] || keep=1
exit $status
