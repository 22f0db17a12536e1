#!/usr/bin/env bash
# Installs the Debian 12 packages of one use (as root):
#   install-deps.sh demo   what scripts/demo.sh needs: build the station and its two tools, run
#                          it on the embedded demo database
#   install-deps.sh [test] everything: the demo's packages and what the tests, the benchmarks
#                          and the Debian package need (PostgreSQL, the ODBC drivers, the
#                          virtual display and the X tools, lintian ...)
#   install-deps.sh --list demo|test   prints the list, one package a line, installs nothing
set -euo pipefail
demo=(
  cmake ninja-build ccache g++ pkg-config
  qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite qt6-translations-l10n
  libsqlite3-dev unixodbc-dev
  fonts-nanum-coding fonts-nanum
)
test=(
  "${demo[@]}"
  python3 libqt6sql6-odbc libqt6sql6-psql sqlite3 libbenchmark-dev
  unixodbc odbc-postgresql tdsodbc postgresql
  xvfb xauth x11-utils xdotool imagemagick socat
  dpkg-dev file git lintian desktop-file-utils
)
list=""
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
case "${1:-test}" in
  demo) pkgs=("${demo[@]}") ;;
  test) pkgs=("${test[@]}") ;;
  *) echo "usage: install-deps.sh [--list] [demo|test]" >&2; exit 2 ;;
esac
if [ -n "$list" ]; then
  printf '%s\n' "${pkgs[@]}"
  exit 0
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
