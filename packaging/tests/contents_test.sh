#!/usr/bin/env bash
# The package as a file: lintian finds no error; every file is where Debian expects it, with its
# mode and owner, and nothing else is in it; the generated files name the installed paths (never
# the build folder); the unit passes systemd-analyze verify; desktop entries and file types are
# valid; the installed programs start.
set -euo pipefail
out=$1 build=$2
source "$(dirname "$0")/lib.sh"
deb=$(the_deb "$out")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

step "lintian"
command -v lintian >/dev/null || fail "lintian is missing (Debian package lintian)"
# Errors fail the test; warnings are shown.
if ! lintian --fail-on error --display-level '>=warning' --tag-display-limit 0 "$deb" \
    >"$work/lintian.txt" 2>&1; then
  cat "$work/lintian.txt"
  fail "lintian reports errors"
fi
cat "$work/lintian.txt"

step "files, modes and owners"
# Every entry of the archive: type and mode, owner, path.
dpkg-deb -c "$deb" | awk '{print $1, $2, $6}' | sed 's| \./| /|; s|/$||' >"$work/list"
awk '$3 != "/" && $2 != "root/root" {print "owner " $2 ": " $3; bad=1} END {exit bad}' \
  "$work/list" || fail "files not owned by root"
declare -A want=(
  [/usr/bin/TarvoSrv]=-rwxr-xr-x
  [/usr/bin/tarvoctl]=-rwxr-xr-x
  [/usr/bin/tarvo-devsim]=-rwxr-xr-x
  [/usr/bin/tarvo-mbframe]=-rwxr-xr-x
  [/usr/bin/Optora]=-rwxr-xr-x
  [/usr/bin/Pelagon]=-rwxr-xr-x
  [/usr/share/dbus-1/system-services/org.tarvo.TarvoSrv.service]=-rw-r--r--
  [/usr/share/dbus-1/system.d/org.tarvo.TarvoSrv.conf]=-rw-r--r--
  [/usr/share/dbus-1/interfaces/org.tarvo.TarvoSrv.xml]=-rw-r--r--
  [/usr/lib/systemd/system/tarvosrv.service]=-rw-r--r--
  [/usr/lib/udev/rules.d/70-tarvo-usb.rules]=-rw-r--r--
  [/usr/share/applications/org.tarvo.Pelagon.desktop]=-rw-r--r--
  [/usr/share/applications/org.tarvo.Optora.desktop]=-rw-r--r--
  [/usr/share/icons/hicolor/scalable/apps/org.tarvo.Pelagon.svg]=-rw-r--r--
  [/usr/share/icons/hicolor/scalable/apps/org.tarvo.Optora.svg]=-rw-r--r--
  [/usr/share/mime/packages/tarvo-pelagon.xml]=-rw-r--r--
  [/usr/share/doc/tarvo/copyright]=-rw-r--r--
  [/usr/share/doc/tarvo/changelog.gz]=-rw-r--r--
  [/usr/share/doc/tarvo/README.md]=-rw-r--r--
)
declare -A seen=()
while read -r mode owner path; do
  if [[ $mode == d* ]]; then
    [ "$mode" = drwxr-xr-x ] || fail "folder $path has mode $mode"
    continue
  fi
  [ -n "${want[$path]+x}" ] || fail "unexpected file in the package: $path ($mode)"
  [ "$mode" = "${want[$path]}" ] || fail "$path has mode $mode, expected ${want[$path]}"
  seen[$path]=1
done <"$work/list"
for path in "${!want[@]}"; do
  [ -n "${seen[$path]+x}" ] || fail "missing from the package: $path"
done
echo "${#want[@]} files, each with its mode, owned by root"

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  [ "$(stat -c %a "$work/control/$script")" = 755 ] || fail "maintainer script $script is not 0755"
  sh -n "$work/control/$script" || fail "maintainer script $script does not parse"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for dep in adduser dbus libc6 'libsdbus-c++' libqt6core6 libqt6widgets6; do
  [[ ", $depends" == *", $dep"* ]] || fail "Depends lacks $dep (shlibdeps or the fixed list)"
done

step "the generated files"
dpkg-deb -x "$deb" "$root"
expect_text() {  # FILE TEXT: the file holds exactly TEXT
  local got
  got=$(cat "$root$1")
  [ "$got" = "$2" ] || fail "$1 is:
$got
expected:
$2"
}
expect_text /usr/share/dbus-1/system-services/org.tarvo.TarvoSrv.service "[D-BUS Service]
Name=org.tarvo.TarvoSrv
Exec=/usr/bin/TarvoSrv AUTOMATION --system
User=tarvosrv
SystemdService=tarvosrv.service"
unit=$root/usr/lib/systemd/system/tarvosrv.service
for line in Type=dbus BusName=org.tarvo.TarvoSrv 'ExecStart=/usr/bin/TarvoSrv --system --no-gui' \
    User=tarvosrv SupplementaryGroups=dialout StateDirectory=Tarvo/TarvoSrv ProtectSystem=strict \
    ProtectHome=yes PrivateTmp=yes NoNewPrivileges=yes 'DeviceAllow=char-ttyUSB rw' \
    'DeviceAllow=char-ttyS rw' 'DeviceAllow=char-usb_device rw'; do
  grep -qxF -- "$line" "$unit" || fail "the unit lacks the line $line"
done
policy=$root/usr/share/dbus-1/system.d/org.tarvo.TarvoSrv.conf
grep -q '<policy user="tarvosrv">' "$policy" || fail "the policy does not let the account own the name"
grep -q '<policy group="dialout">' "$policy" || fail "the policy does not open the service to dialout"
cmp "$root/usr/share/dbus-1/interfaces/org.tarvo.TarvoSrv.xml" \
  "$(dirname "$0")/../../server/typelib/TarvoSrv.xml" || fail "the type library is not the source's"
grep -qF 'ATTR{idVendor}=="9812", ATTR{idProduct}=="4001", MODE="0660", GROUP="dialout"' \
  "$root/usr/lib/udev/rules.d/70-tarvo-usb.rules" || fail "the udev rule lacks the adapter"
if grep -rIl -- "$build" "$root" >"$work/leaks"; then
  cat "$work/leaks"
  fail "files name the build folder $build"
fi
zcat "$root/usr/share/doc/tarvo/changelog.gz" | head -1 | grep -q "^tarvo ($(dpkg-deb -f "$deb" Version))" ||
  fail "the changelog's version is not the package's"

step "systemd-analyze verify"
if command -v systemd-analyze >/dev/null; then
  # The unit as installed, with its program taken from the unpacked root (verify checks that
  # ExecStart exists); any complaint fails, since verify reports bad values with status 0.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/tarvosrv.service"
  verify=$(systemd-analyze verify --man=no "$work/tarvosrv.service" 2>&1) ||
    fail "systemd-analyze verify: $verify"
  [ -z "$verify" ] || fail "systemd-analyze verify: $verify"
  echo "no complaints"
else
  echo "no systemd-analyze here"
fi

step "desktop entries and file types"
for f in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$f" || fail "$f is not a valid desktop entry"
  icon=$(sed -n 's/^Icon=//p' "$f")
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "$f: no icon $icon"
done
grep -qx 'MimeType=application/x-pelagon-project;' "$root/usr/share/applications/org.tarvo.Pelagon.desktop" ||
  fail "Pelagon does not claim projects"
mkdir -p "$work/mime/packages"
cp "$root/usr/share/mime/packages/tarvo-pelagon.xml" "$work/mime/packages/"
update-mime-database "$work/mime" || fail "update-mime-database refused the file types"
for pair in application/x-pelagon-project:vpr application/x-pelagon-archive:var \
    application/x-pelagon-graph:vgr application/x-pelagon-configuration:vcfg; do
  grep -q ":${pair%%:*}:\*\.${pair#*:}$" "$work/mime/globs2" || fail "no file type for *.${pair#*:}"
done

step "cmake --install honours the prefix"
# Another prefix, staged under DESTDIR: every file under it, the generated ones naming it.
DESTDIR=$work/staged cmake --install "$build" --prefix /opt/tarvo >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install failed"; }
outside=$(cd "$work/staged" && find . -type f ! -path './opt/tarvo/*')
[ -z "$outside" ] || fail "installed outside the prefix: $outside"
grep -qx 'Exec=/opt/tarvo/bin/TarvoSrv AUTOMATION --system' \
  "$work/staged/opt/tarvo/share/dbus-1/system-services/org.tarvo.TarvoSrv.service" ||
  fail "the activation file does not name the prefix's program"
grep -qx 'ExecStart=/opt/tarvo/bin/TarvoSrv --system --no-gui' \
  "$work/staged/opt/tarvo/lib/systemd/system/tarvosrv.service" ||
  fail "the unit does not name the prefix's program"
[ -x "$work/staged/opt/tarvo/bin/TarvoSrv" ] || fail "no program under the prefix"
rm -rf "$work/staged"

step "the installed programs start"
for p in TarvoSrv tarvoctl tarvo-devsim tarvo-mbframe Optora Pelagon; do
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$root/usr/bin/$p" --help >"$work/help" 2>&1 ||
    { cat "$work/help"; fail "$p --help failed"; }
  # Stripped of the build tree's run path, the program finds its libraries on the system.
  if readelf -d "$root/usr/bin/$p" | grep -qE 'RUNPATH|RPATH'; then fail "$p keeps a run path"; fi
done
echo "PASS"
