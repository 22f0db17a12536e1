#!/usr/bin/env bash
# Configures and builds the station, its tools and its tests in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
build_type=${BUILD_TYPE:-RelWithDebInfo}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DTAGSTATION_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"
