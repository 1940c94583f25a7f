#!/usr/bin/env bash
# The package on a system-like bus: a dbus-daemon of the test's own (system type, the package's
# bus policy and activation file, the program taken from the unpacked package) starts the
# server for a client; a member of the service's group reads the simulated instrument, a user
# outside it is refused by the bus, and a client on "another machine" reaches the same bus over
# SSH (tarvoctl --host, through a real sshd on 127.0.0.1 with its own host key, port and
# authorized key). Needs root (other users' identities, sshd); everything it starts is stopped.
set -euo pipefail
out=$1
source "$(dirname "$0")/lib.sh"
[ "$(id -u)" = 0 ] || skip "needs root (clients as other users, sshd)"
for tool in dbus-daemon setpriv ssh ssh-keygen /usr/sbin/sshd systemd-stdio-bridge; do
  command -v "$tool" >/dev/null || fail "$tool is missing (see tools/debian-packages.txt)"
done
getent group dialout >/dev/null || fail "no group dialout on this machine"
deb=$(the_deb "$out")

work=$(mktemp -d /tmp/tarvo-pkgbus.XXXXXX)
chmod 755 "$work"  # clients run as nobody: the socket and the line must be reachable
root=$work/root
sock=$work/system_bus_socket
bus_pid="" devsim_pid="" sshd_pid="" made_run_sshd=0
stop_pid() {  # PID: SIGTERM, then SIGKILL after 5 s
  local pid=$1 i
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}
# The servers this test's bus started: processes running the unpacked root's program.
our_servers() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$root/usr/bin/TarvoSrv" ] && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  local pid
  for pid in $sshd_pid $devsim_pid $bus_pid $(our_servers); do stop_pid "$pid"; done
  [ $made_run_sshd = 1 ] && rmdir /run/sshd 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$root"

step "a system-like bus with the package's policy and activation file"
# The activation file as packaged, with its program taken from the unpacked root.
service=$root/usr/share/dbus-1/system-services/org.tarvo.TarvoSrv.service
grep -qx 'Exec=/usr/bin/TarvoSrv AUTOMATION --system' "$service" || fail "unexpected Exec line"
mkdir "$work/services"
sed "s|^Exec=/usr/bin/|Exec=$root/usr/bin/|" "$service" >"$work/services/org.tarvo.TarvoSrv.service"
# The default policy of Debian's system bus (/usr/share/dbus-1/system.conf), then the package's.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$sock</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"
          send_member="UpdateActivationEnvironment"/>
    <deny send_destination="org.freedesktop.DBus"
          send_interface="org.freedesktop.DBus.Debug.Stats"/>
  </policy>
  <includedir>$root/usr/share/dbus-1/system.d</includedir>
</busconfig>
CONF
# The server the bus starts inherits this environment: its settings and logs go to the test's
# folder, not /var/lib.
mkdir "$work/appdata"
exec 3< <(TARVO_COMMON_APPDATA=$work/appdata DISPLAY= WAYLAND_DISPLAY= \
  dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=1 \
  2>"$work/bus.log" & echo "PID $!")
read -r -t 10 line <&3 && bus_pid=${line#PID } || fail "dbus-daemon did not start"
read -r -t 10 address <&3 || { cat "$work/bus.log"; fail "dbus-daemon gave no address"; }
echo "bus $address (process $bus_pid)"

step "the simulated instrument"
exec 4< <("$root/usr/bin/tarvo-devsim" --baud 9600 --link "$work/line" --exit-after-ms 100000 \
  2>"$work/devsim.log" & echo "PID $!")
read -r -t 10 line <&4 && devsim_pid=${line#PID } || fail "tarvo-devsim did not start"
read -r -t 10 line <&4 || { cat "$work/devsim.log"; fail "tarvo-devsim gave no line"; }
echo "$line (process $devsim_pid)"

# tarvoctl of the package reading holding registers 0 and 1 once; its output in $work/$1.out.
read_registers() {
  local name=$1; shift
  "$@" --rs232 "$work/line" --baud 9600 --read-holding 0 --count 2 --json --timeout 20000 \
    >"$work/$name.out" 2>&1
}
as_member=(setpriv --reuid=nobody --regid=nogroup --groups="$(getent group dialout | cut -d: -f3)")
as_outsider=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
ctl=("$root/usr/bin/tarvoctl" --bus "$address")

step "a member of dialout reads the instrument; the bus starts the server"
rc=0
read_registers member timeout 40 "${as_member[@]}" "${ctl[@]}" || rc=$?
cat "$work/member.out"
[ $rc = 0 ] || fail "the member's read ended with status $rc"
grep -q '"result":0' "$work/member.out" || fail "the member got no good reply"
# The server the bus started keeps its settings and logs where its environment says.
ls "$work"/appdata/Tarvo/TarvoSrv/Logs/*.log >/dev/null 2>&1 ||
  fail "the server the bus started wrote no log in $work/appdata/Tarvo/TarvoSrv/Logs"

step "a user outside the group is refused by the bus"
rc=0
read_registers outsider timeout 40 "${as_outsider[@]}" "${ctl[@]}" || rc=$?
cat "$work/outsider.out"
[ $rc = 3 ] || fail "the outsider's read ended with status $rc, expected 3"
grep -q "the bus does not let this user call the communication server" "$work/outsider.out" ||
  fail "the outsider was not refused by the bus policy"
if grep -q '"result"' "$work/outsider.out"; then fail "the outsider got a reply"; fi

step "another machine: tarvoctl --host over SSH to this bus"
mkdir -m 700 "$work/ssh" "$work/bin"
ssh-keygen -q -t ed25519 -N '' -C tarvo-test-host -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -C tarvo-test-client -f "$work/ssh/id"
# The key may only run the bridge to the test's bus (a real host's bridge needs no option).
echo "restrict,command=\"systemd-stdio-bridge --bus-path=unix:path=$sock\" $(cat "$work/ssh/id.pub")" \
  >"$work/ssh/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/ssh/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh/host_key
PidFile none
AuthorizedKeysFile $work/ssh/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers root
UsePAM no
StrictModes no
X11Forwarding no
AllowTcpForwarding no
PrintMotd no
CONF
if [ ! -d /run/sshd ]; then mkdir -m 755 /run/sshd; made_run_sshd=1; fi
/usr/sbin/sshd -t -f "$work/ssh/sshd_config" || fail "sshd refuses its configuration"
/usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for i in $(seq 50); do
  grep -q "Server listening" "$work/sshd.log" && break
  kill -0 $sshd_pid 2>/dev/null || { cat "$work/sshd.log"; fail "sshd ended"; }
  sleep 0.1
done
echo "sshd on 127.0.0.1:$port (process $sshd_pid)"
# The client's side: what ~/.ssh/config and known_hosts hold on a real machine, given to the
# ssh that the bus library runs through a wrapper first in PATH.
echo "[127.0.0.1]:$port $(cut -d' ' -f1-2 "$work/ssh/host_key.pub")" >"$work/ssh/known_hosts"
cat >"$work/ssh/ssh_config" <<CONF
Host *
  IdentityFile $work/ssh/id
  IdentitiesOnly yes
  UserKnownHostsFile $work/ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
CONF
printf '#!/bin/sh\nexec %s -F %s "$@"\n' "$(command -v ssh)" "$work/ssh/ssh_config" >"$work/bin/ssh"
chmod 755 "$work/bin/ssh"
rc=0
read_registers remote env PATH="$work/bin:$PATH" timeout 40 \
  "$root/usr/bin/tarvoctl" --host "root@127.0.0.1:$port" || rc=$?
cat "$work/remote.out"
[ $rc = 0 ] || { tail -20 "$work/sshd.log"; fail "the remote read ended with status $rc"; }
grep -q '"result":0' "$work/remote.out" || fail "the remote client got no good reply"
grep -q "Accepted publickey for root" "$work/sshd.log" || fail "the read did not go through sshd"
echo "PASS"
