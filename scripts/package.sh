#!/usr/bin/env bash
# Builds the Debian package build/tagstation_<version>_amd64.deb: the station, ctlsim and
# mkdemodb, the database scripts, the example files, the desktop entries, the icon, the
# kiosk's session service, the manual pages, the copyright file and the changelog. Its
# dependencies come from the binaries (dpkg-shlibdeps) and the run-time packages the station
# needs besides. The version, e.g. 1.0.0+git412.abc1234, counts the commits up to HEAD
# (packaging/Version.cmake; a shallow clone gives 1.0.0+git0.<commit time>.<hash>, ranked
# below). Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j"$(nproc)" --target tagstation ctlsim mkdemodb >&2
rm -f build/tagstation_*.deb
(cd build && cpack -G DEB -B "$PWD" >&2)
ls "$PWD"/build/tagstation_*.deb
