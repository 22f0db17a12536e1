#!/usr/bin/env bash
# Installs what the station needs, builds it, makes today's demo database, starts the
# controller simulator on a pseudo-terminal (named COM1 in the demo's installation file),
# writes a demo Setup.ini and opens the station. Everything lives in demo/, the build too
# (demo/build: only the station and its two tools; scripts/test.sh builds everything in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/install-deps.sh demo
# Only what the demo runs: the station and its two tools (the tests are built by scripts/test.sh).
bin="$root/demo/build"
cmake -S . -B "$bin" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" -DTAGSTATION_TESTS=OFF \
  -DTAGSTATION_BENCH=OFF >/dev/null
cmake --build "$bin" -j"$(nproc)" --target tagstation ctlsim mkdemodb

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
No display is available, so the station's window cannot be shown.
Run it under a virtual display instead (apt-get install xvfb):
    xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/demo.sh
and look at it with a screenshot from another shell, e.g.
    import -display :99 -window root shot.png      (the display xvfb-run chose: see ps/Xvfb)
MSG
  exit 2
fi

demo="$root/demo"
mkdir -p "$demo"
cd "$demo"

# Today's demo day (office 1), made anew at each run.
"$bin/tools/mkdemodb/mkdemodb" "$demo/auction.db" --force

# The controller simulator: a pty, reached through the link demo/ttyCTL, reading a tag and
# asking for its registration every few seconds once the station has checked the link.
rm -f "$demo/ttyCTL"
"$bin/tools/ctlsim/ctlsim" --link "$demo/ttyCTL" --auto 4000 >"$demo/ctlsim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "$demo/ttyCTL" ] && break; sleep 0.1; done

cat >"$demo/tagstation.ini" <<INI
[database]
driver=sqlite
database=auction.db

[ports]
COM1=$demo/ttyCTL

[station]
settings_code=7194
INI

# Setup.ini in windows-949: section 환경설정, COM1 at 9600 bit/s, office 1, lamp 500 ms.
printf '[\xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=1\r\nLAMP=500\r\n' >"$demo/Setup.ini"

echo "Demo user: number 1001, password 1234. Simulator log: demo/ctlsim.log"
TAGSTATION_INI="$demo/tagstation.ini" "$bin/app/tagstation"
