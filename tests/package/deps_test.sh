#!/usr/bin/env bash
# What each command installs: the demo (scripts/demo.sh) only what it builds and runs on the
# embedded database, never the test bench (a PostgreSQL server, which on a normal Debian
# starts a cluster on port 5432; lintian; the benchmark library; the virtual display and the
# X tools); the test command (scripts/test.sh) every package of the demo and the rest.
#   deps_test.sh SOURCE_DIR
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
demo=$(bash "$src/scripts/install-deps.sh" --list demo)
all=$(bash "$src/scripts/install-deps.sh" --list test)
[ "$(bash "$src/scripts/install-deps.sh" --list)" = "$all" ] || fail "without an argument the list is not the test command's"
for bench in postgresql odbc-postgresql libqt6sql6-psql lintian libbenchmark-dev xvfb xdotool imagemagick socat \
             dpkg-dev desktop-file-utils; do
  ! grep -qx "$bench" <<<"$demo" || fail "the demo installs $bench, a package of the tests"
  grep -qx "$bench" <<<"$all" || fail "the test command does not install $bench"
done
# What the demo builds and runs: the tree configured without the tests, the station on SQLite.
for need in cmake ninja-build g++ qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite libsqlite3-dev unixodbc-dev \
            qt6-translations-l10n fonts-nanum-coding; do
  grep -qx "$need" <<<"$demo" || fail "the demo does not install $need"
done
while read -r p; do
  grep -qx "$p" <<<"$all" || fail "the test command does not install the demo's $p"
done <<<"$demo"
grep -q 'install-deps.sh demo' "$src/scripts/demo.sh" || fail "scripts/demo.sh does not install the demo's list"
grep -q 'install-deps.sh test' "$src/scripts/test.sh" || fail "scripts/test.sh does not install the test command's list"
grep -q -- '-DTAGSTATION_TESTS=OFF' "$src/scripts/demo.sh" || fail "the demo configures the tests, which need the test command's packages"
rc=0
bash "$src/scripts/install-deps.sh" --list bench >/dev/null 2>&1 || rc=$?
[ $rc -eq 2 ] || fail "an unknown list is not refused: status $rc"
echo "the demo installs $(wc -l <<<"$demo") packages, the test command $(wc -l <<<"$all")"
