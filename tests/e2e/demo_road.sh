#!/usr/bin/env bash
# The demo as the README gives it: `bash scripts/demo.sh` run from the source tree under a
# virtual display. It builds into demo/build, makes today's demo database, starts the
# controller simulator and opens the station; here a login with 1001/1234 and the choice of pig
# work are made with real clicks, and the simulator's own reads must end as registrations in
# the demo database. What the run adds to demo/ is removed again (a demo/ that was there
# before, its build folder included, is left as it was).
#
# usage: demo_road.sh SOURCE_DIR ARTEFACT_DIR
# Exit status 77 (skipped) when the virtual display, the X tools or a package of the demo
# (scripts/install-deps.sh --list demo) is missing: the demo would try to install it.
set -euo pipefail
kind=demo
source_dir=$(cd "$1" && pwd)
. "$(dirname "$0")/station_lib.sh"

for p in $(bash "$source_dir/scripts/install-deps.sh" --list demo); do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    echo "SKIP: the demo's package $p is not installed (the demo would install it)" >&2
    exit 77
  fi
done

demo="$source_dir/demo"
demo_pid=
demo_existed=
[ -d "$demo" ] && demo_existed=1

# The demo's files of an earlier run are kept aside and put back; its build folder stays.
demo_finish() {
  local rc=$?
  set +e
  if [ -n "$demo_pid" ]; then
    # The station first: the demo ends with it and stops its simulator.
    local station
    station=$(pgrep -P "$demo_pid" -x tagstation || true)
    [ -z "$station" ] || kill $station 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$demo_pid" 2>/dev/null || break; sleep 0.1; done
    for child in $(pgrep -P "$demo_pid" || true); do kill "$child" 2>/dev/null || true; done
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  if [ $rc -ne 0 ] && [ -d "$demo" ]; then
    for f in "$demo"/*.log; do
      [ -e "$f" ] && cp "$f" "$artefacts/e2e-demo-$(basename "$f")"
    done
    cp "$work/demo.out" "$artefacts/e2e-demo-demo.out" 2>/dev/null || true
  fi
  if [ -n "$demo_existed" ]; then
    find "$demo" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
    cp -a "$work/kept/." "$demo/"
  else
    rm -rf "$demo"
  fi
  (exit $rc)
  e2e_finish
}

mkdir -p "$2"
artefacts=$(cd "$2" && pwd)
for tool in Xvfb xdotool xdpyinfo import sqlite3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed" >&2; exit $skip; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tagstation-e2e.XXXXXX")
mkdir "$work/kept"
if [ -n "$demo_existed" ]; then
  find "$demo" -mindepth 1 -maxdepth 1 ! -name build -exec cp -a {} "$work/kept/" \;
fi
trap demo_finish EXIT
trap 'exit 1' INT TERM

start_display
# The station's single-instance lock in a folder of its own, so that a station running on the
# machine does not stop this one.
export TMPDIR="$work"
# On the virtual display, whatever platform the test run itself was given (offscreen, mostly).
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
(cd "$source_dir" && exec bash scripts/demo.sh) </dev/null >"$work/demo.out" 2>&1 &
demo_pid=$!

# Built (or found built) and started: the login screen.
started() { grep -q "Demo user: number 1001, password 1234" "$work/demo.out"; }
wait_for 100 started || fail "the demo did not start the station: $(tail -n 5 "$work/demo.out" | tr '\n' '|')"
[ -x "$demo/build/app/tagstation" ] || fail "the demo did not build into demo/build"
today=$(date +%F)
demosql() { sqlite3 -batch -noheader "$demo/auction.db" "$1"; }
# The demo day comes with some tags bound already: only rows beyond these count.
before=$(demosql "select coalesce(max(rowid), 0) from auclogtag")
login_and_choose 125 128 frmPig_F   # 豚(돈)등록

# The simulator reads a tag every 4 seconds and asks for its registration 2 seconds later.
registered() {
  [ -n "$(demosql "select l.tag_no from auclogtag l join auctag t on t.tag_no = l.tag_no
                   where l.rowid > $before and l.log_gb = 'I' and l.oper_id = '1001' and t.online_cd = 1
                     and t.kill_ymd = '$today' and t.animal_cd = '2' limit 1")" ]
}
wait_for 30 registered || fail "no tag of the simulator was registered (simulator: $(tail -n 5 "$demo/ctlsim.log" | tr '\n' '|'))"
tag=$(demosql "select tag_no from auclogtag where rowid > $before and log_gb = 'I' order by rowid limit 1")
grep -q "send tag read $tag " "$demo/ctlsim.log" || fail "the registered tag $tag is not one the simulator read"
grep -q 'recv link check' "$demo/ctlsim.log" || fail "no link check from the station"
grep -q 'answer to c (tag read): ACK' "$demo/ctlsim.log" || fail "the tag read was not answered"
wait_for 5 grep -q 'answer to b (register request): ACK' "$demo/ctlsim.log" || fail "the register request was not answered"
import -window root "$artefacts/e2e-demo-screen.png" || fail "no screenshot"
echo "demo: tag $tag registered; screenshot: $artefacts/e2e-demo-screen.png"
