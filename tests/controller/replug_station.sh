#!/usr/bin/env bash
# The real pig station with its controller's adapter pulled and put back: the simulator ends
# (its pseudo-terminal and the path the installation file names go away) and a new one comes
# up at the same path, three times. After each return a tag read and its register request are
# answered and registered with no touch on the screen, and no box opens.
#
# usage: replug_station.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR
set -euo pipefail
kind=replug
. "$(dirname "$0")/../e2e/station_lib.sh"
e2e_setup "$@"
start_display
make_demo_db

cat >"$work/ctl.script" <<SCRIPT
wait
sleep 2000
tag 92000000000
SCRIPT
start_simulator
start_station
login_and_choose 125 128 frmPig_F   # 豚(돈)등록
answered() { grep -q 'answer to b (register request): ACK' "$work/ctlsim.log"; }
wait_for 30 answered || fail "the first tag was not answered"
station_windows() { xdotool search --onlyvisible --pid "$station_pid" | wc -l; }
windows=$(station_windows)
[ "$windows" -ge 1 ] || fail "the station's windows are not found"

for i in 1 2 3; do
  # Pulled: the device and its path go away for 5 s (the station tries it every 1.5 s).
  kill "$sim_pid"
  wait "$sim_pid" 2>/dev/null || true
  cat "$work/ctlsim.log" >>"$work/ctlsim-all.log"
  [ ! -e "$work/ttyCTL" ] || fail "the simulator left its path behind"
  sleep 5
  # Put back at the same path; the simulator reads a tag once the station has the line open.
  tag=$(printf '920000000%02d' "$i")
  printf 'wait\nsleep 300\ntag %s\n' "$tag" >"$work/ctl.script"
  start_simulator
  wait_for 15 answered || fail "replug $i: the tag read after the return was not answered ($(tr '\n' '|' <"$work/ctlsim.log"))"
  grep -q 'answer to c (tag read): ACK' "$work/ctlsim.log" || fail "replug $i: the tag read was not answered"
  written() { [ "$(sql "select count(*) from auclogtag where tag_no = '$tag'")" = 1 ]; }
  wait_for 10 written || fail "replug $i: tag $tag was not registered"
  echo "replug $i: answered and registered $tag"
done
sleep 3   # past a link-watch time
[ "$(station_windows)" = "$windows" ] || fail "a box opened ($(station_windows) windows, $windows before)"
grep -q 'cannot be opened' "$work/tagstation.log" && fail "the station reported an open error"
[ "$(grep -c 'tagstation.link: port COM1 back' "$work/tagstation.log")" = 3 ] || fail "the station's log does not say that the line came back three times"
cat "$work/ctlsim.log" >>"$work/ctlsim-all.log"
cp "$work/ctlsim-all.log" "$artefacts/e2e-replug-ctlsim.log"
