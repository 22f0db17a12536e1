#!/usr/bin/env bash
# One run of the real station for cattle work: a virtual display, the controller simulator on a
# pseudo-terminal, a demo database made by mkdemodb, a login and the choice of cattle work made
# with real clicks, both halves of two carcasses read and registered through the simulator
# (left, right, then the next carcass), the bindings and audit rows checked in the database,
# and a screenshot of the cattle screen kept in the artefact folder.
#
# usage: cattle_e2e.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR
# Exit status 77 (skipped) when the virtual display or the X tools are not installed.
set -euo pipefail

tagstation=$1
ctlsim=$2
mkdemodb=$3
artefacts=$4
skip=77

for tool in Xvfb xdotool import sqlite3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed" >&2
    exit $skip
  fi
done
for exe in "$tagstation" "$ctlsim" "$mkdemodb"; do
  [ -x "$exe" ] || { echo "FAIL: $exe is not built" >&2; exit 1; }
done
mkdir -p "$artefacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/tagstation-e2e.XXXXXX")
xvfb_pid=
sim_pid=
station_pid=
finish() {
  local rc=$?
  for pid in $station_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $station_pid $sim_pid $xvfb_pid; do
    wait "$pid" 2>/dev/null || true
  done
  if [ $rc -ne 0 ]; then
    # Keep what tells the story of a failed run.
    cp "$work"/*.log "$artefacts"/ 2>/dev/null || true
    echo "logs kept in $artefacts" >&2
  fi
  rm -rf "$work"
  exit $rc
}
trap finish EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    import -window root "$artefacts/e2e-cattle-failure.png" 2>/dev/null || true
  fi
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# --- A virtual display on a free display number ---------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || fail "the virtual display did not start"
export DISPLAY=":$(head -n1 "$work/display")"
wait_for 20 xdpyinfo || fail "the virtual display $DISPLAY does not answer"

# --- Today's demo database (office 1, user 1001 with password 1234) --------------------------
"$mkdemodb" "$work/auction.db" --force >"$work/mkdemodb.log" 2>&1 || fail "mkdemodb failed"
today=$(date +%F)
sql() { sqlite3 -batch -noheader "$work/auction.db" "$1"; }

# The carcasses the four reads are expected to go to. The screen opens on the day's first
# cattle carcass with no binding on either half (receive number, then carcass number order);
# after its right half it searches again from that carcass number on.
untagged="from aucmeat a
  where a.online_cd = 1 and a.kill_ymd = '$today' and a.animal_cd = '1' and a.mt_no < 8000 and a.io_gb <> '32'
    and not exists (select 1 from auctag t where t.online_cd = a.online_cd and t.kill_ymd = a.kill_ymd
                    and t.mt_no = a.mt_no and t.animal_cd = a.animal_cd)"
first=$(sql "select a.receive_no || ':' || a.mt_no $untagged order by a.receive_no, a.mt_no limit 1")
[ -n "$first" ] || fail "the demo day has no untagged cattle carcass"
second=$(sql "select a.receive_no || ':' || a.mt_no $untagged and a.mt_no > ${first#*:}
              order by a.receive_no, a.mt_no limit 1")
[ -n "$second" ] || fail "the demo day has no second untagged cattle carcass after ${first}"

# --- The controller simulator: a read and a register request per half ---------------------------
tags=(81000000001 81000000002 81000000003 81000000004)
cat >"$work/ctl.script" <<SCRIPT
wait
sleep 2000
tag ${tags[0]}
sleep 2500
tag ${tags[1]}
sleep 2500
tag ${tags[2]}
sleep 2500
tag ${tags[3]}
SCRIPT
"$ctlsim" --link "$work/ttyCTL" --script "$work/ctl.script" --stay </dev/null >"$work/ctlsim.log" 2>&1 &
sim_pid=$!
wait_for 20 test -e "$work/ttyCTL" || fail "the simulator did not make its pseudo-terminal"

# --- The station's files and the station --------------------------------------------------------
cat >"$work/tagstation.ini" <<INI
[database]
driver=sqlite
database=auction.db

[ports]
COM1=$work/ttyCTL
INI
# Setup.ini in windows-949: section 환경설정, COM1 at 9600 bit/s, office 1, lamp 500 ms.
printf '[\xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=1\r\nLAMP=500\r\n' >"$work/Setup.ini"

(
  cd "$work"
  export TAGSTATION_INI="$work/tagstation.ini" TMPDIR="$work" QT_QPA_PLATFORM=xcb
  exec "$tagstation"
) >"$work/tagstation.log" 2>&1 &
station_pid=$!

window() { xdotool search --onlyvisible --name "^$1\$" | head -n1; }
window_shown() { [ -n "$(window "$1")" ]; }
# A real click at (x, y) inside the window.
click() {
  xdotool mousemove --sync --window "$1" "$2" "$3" click 1
  sleep 0.4
}
# The login keypad: ten keys in one row, 480 x 58 pixels at (12, 142), 2 pixels apart.
login_key() {
  local digit=$1 index
  index=$(( digit == 0 ? 9 : digit - 1 ))
  click "$2" $(( 12 + index * 482 / 10 + 23 )) 171
}

wait_for 30 window_shown frmLogin || fail "the login screen did not appear"
login=$(window frmLogin)
for d in 1 0 0 1; do login_key "$d" "$login"; done
click "$login" 363 103            # the password field
for d in 1 2 3 4; do login_key "$d" "$login"; done
click "$login" 88 253             # 확 인

wait_for 20 window_shown frmSel_F || fail "the work selection did not appear after the login"
click "$(window frmSel_F)" 357 128   # 牛(우)등록

wait_for 20 window_shown frmCow_F || fail "the cattle screen did not appear"

# --- The simulator's reads register half after half ---------------------------------------------
in_tags="('${tags[0]}', '${tags[1]}', '${tags[2]}', '${tags[3]}')"
logged() { [ "$(sql "select count(*) from auclogtag where tag_no in $in_tags")" = 4 ]; }
wait_for 60 logged || fail "the four reads were not registered (simulator log: $(tail -n 5 "$work/ctlsim.log" | tr '\n' '|'))"
sleep 1   # the last lamp goes off and the screen settles
import -window root "$artefacts/e2e-cattle-screen.png" || fail "no screenshot"
import -window "$(window frmCow_F)" "$artefacts/e2e-cattle-window.png" || fail "no screenshot of the window"

# Left then right of the first carcass, left then right of the second.
expected="${first}:1 ${first}:2 ${second}:1 ${second}:2"
bound=$(sql "select receive_no || ':' || mt_no || ':' || lr_gb from auctag where tag_no in $in_tags
             and online_cd = 1 and kill_ymd = '$today' and animal_cd = '1' and oper_nm = '김철수'
             order by tag_no" | paste -sd' ')
[ "$bound" = "$expected" ] || fail "bindings '$bound', expected '$expected'"
audit=$(sql "select mt_no || ':' || lr_gb || '=' || err_text from auclogtag where tag_no in $in_tags
             and oper_id = '1001' and log_gb = 'I' and kill_ymd = '$today' and animal_cd = '1' order by tag_no" | paste -sd' ')
want_audit="${first#*:}:1=Insert : ${first#*:} ${first#*:}:2=Insert : ${first#*:} ${second#*:}:1=Insert : ${second#*:} ${second#*:}:2=Insert : ${second#*:}"
[ "$audit" = "$want_audit" ] || fail "audit rows '$audit', expected '$want_audit'"

# The dialogue on the line: every read and request answered, the lamp lit and switched off.
grep -q 'link check' "$work/ctlsim.log" || fail "no link check from the station"
[ "$(grep -c 'answer to c (tag read): ACK' "$work/ctlsim.log")" -eq 4 ] || fail "tag reads not answered"
[ "$(grep -c 'answer to b (register request): ACK' "$work/ctlsim.log")" -eq 4 ] || fail "register requests not answered"
[ "$(grep -c 'lamp on 2' "$work/ctlsim.log")" -ge 8 ] || fail "the lamp was not lit for every read and registration"
[ "$(grep -c 'lamp off' "$work/ctlsim.log")" -ge 4 ] || fail "the lamp was not switched off"

cp "$work/ctlsim.log" "$artefacts/e2e-cattle-ctlsim.log"
echo "registered: $bound; screenshot: $artefacts/e2e-cattle-screen.png"
