# Shell functions shared by run.sh and tools/soak/soak.sh (sourced, not run).

# read_started FD: a helper started in the background gives two lines on FD, "PID n" from the
# shell and the first line it prints itself, in either order. Sets started_pid and started_line.
read_started() {
  local a b
  read -r a <&"$1"
  read -r b <&"$1"
  if [[ $a == "PID "* ]]; then started_pid=${a#PID }; started_line=$b
  else started_pid=${b#PID }; started_line=$a; fi
}

# start_private_bus DIR: a session bus of our own listening in DIR, with DIR/dbus-1/services as
# its folder of activatable services, in a session of its own (Ctrl-C does not reach it).
# Sets bus_pid and bus_address; the daemon's messages go to DIR/bus.log.
start_private_bus() {
  local dir=$1 fd
  mkdir -p "$dir/dbus-1/services"
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <servicedir>$dir/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  exec {fd}< <(setsid dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile \
               --print-address=1 2>"$dir/bus.log" & echo "PID $!")
  read_started "$fd"
  exec {fd}<&-
  bus_pid=$started_pid
  bus_address=$started_line
}
