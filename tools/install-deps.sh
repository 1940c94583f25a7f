#!/usr/bin/env bash
# Installs the Debian packages of tools/debian-packages.txt that are missing.
# As root it installs them; otherwise it names them and fails.
set -euo pipefail
list="$(dirname "$0")/debian-packages.txt"
missing=()
while read -r pkg; do
  pkg=${pkg%%#*}; pkg=${pkg//[[:space:]]/}
  [ -n "$pkg" ] || continue
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$pkg")
done < "$list"
# The tests run programs under a Russian locale too (number conversions must not follow it).
need_locale() { ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; }
make_locale() {
  if need_locale; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "Missing locale ru_RU.UTF-8: as root run localedef -i ru_RU -f UTF-8 ru_RU.UTF-8" >&2
      return 1
    fi
    echo "Generating locale ru_RU.UTF-8"
    localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
  fi
}
if [ ${#missing[@]} -eq 0 ]; then make_locale; exit; fi
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing Debian packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
make_locale
