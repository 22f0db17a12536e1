#!/usr/bin/env bash
# Installs the Debian 12 packages the station, its tools and its tests need (as root).
set -euo pipefail
pkgs=(
  cmake ninja-build ccache g++ pkg-config python3
  qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite libqt6sql6-odbc libqt6sql6-psql
  qt6-translations-l10n libsqlite3-dev sqlite3 libbenchmark-dev
  fonts-nanum-coding fonts-nanum
  unixodbc unixodbc-dev odbc-postgresql tdsodbc postgresql
  xvfb xauth x11-utils xdotool imagemagick socat
  dpkg-dev file git lintian desktop-file-utils
)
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
