#!/usr/bin/env bash
# Builds the Debian package build/tagstation_<version>_amd64.deb: the station, ctlsim and
# mkdemodb, the database scripts, the example files, the desktop entry, the icon and the
# kiosk's session service. Its dependencies come from the binaries (dpkg-shlibdeps) and the
# run-time packages the station needs besides. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j"$(nproc)" --target tagstation ctlsim mkdemodb >&2
rm -f build/tagstation_*.deb
(cd build && cpack -G DEB -B "$PWD" >&2)
ls "$PWD"/build/tagstation_*.deb
