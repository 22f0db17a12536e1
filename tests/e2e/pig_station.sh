#!/usr/bin/env bash
# One run of the real station: a virtual display, the controller simulator on a pseudo-terminal,
# a demo database made by mkdemodb, a login and the choice of pig work made with real clicks,
# three tags read and registered through the simulator, the bindings and audit rows checked
# in the database, and a screenshot of the pig screen kept in the artefact folder.
#
# usage: pig_station.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR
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
    import -window root "$artefacts/e2e-pig-failure.png" 2>/dev/null || true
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

# The carcasses the three reads are expected to go to: from the highest receive number already
# bound today, the untagged pig carcasses of the day's work in receive and carcass order.
expected=$(sql "select a.receive_no || ':' || a.mt_no from aucmeat a
  where a.online_cd = 1 and a.kill_ymd = '$today' and a.animal_cd = '2' and a.mt_no < 8000 and a.io_gb <> '32'
    and a.receive_no >= (select coalesce(max(receive_no), 0) from auctag
                         where online_cd = 1 and kill_ymd = '$today' and animal_cd = '2')
    and not exists (select 1 from auctag t where t.online_cd = a.online_cd and t.kill_ymd = a.kill_ymd
                    and t.receive_no = a.receive_no and t.mt_no = a.mt_no and t.animal_cd = a.animal_cd)
  group by a.receive_no, a.mt_no order by a.receive_no, a.mt_no limit 3" | paste -sd' ')
[ "$(wc -w <<<"$expected")" -eq 3 ] || fail "the demo day has fewer than three untagged pig carcasses: '$expected'"

# --- The controller simulator: three tags once the station has opened the line ----------------
tags=(90000000001 90000000002 90000000003)
cat >"$work/ctl.script" <<SCRIPT
wait
sleep 2000
tag ${tags[0]}
sleep 2500
tag ${tags[1]}
sleep 2500
tag ${tags[2]}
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
click "$(window frmSel_F)" 125 128   # 豚(돈)등록

wait_for 20 window_shown frmPig_F || fail "the pig screen did not appear"

# --- The simulator's reads register carcass after carcass ---------------------------------------
logged() { [ "$(sql "select count(*) from auclogtag where tag_no in ('${tags[0]}', '${tags[1]}', '${tags[2]}')")" = 3 ]; }
wait_for 60 logged || fail "the three reads were not registered (simulator log: $(tail -n 5 "$work/ctlsim.log" | tr '\n' '|'))"
sleep 1   # the last lamp goes off and the screen settles
import -window root "$artefacts/e2e-pig-screen.png" || fail "no screenshot"
import -window "$(window frmPig_F)" "$artefacts/e2e-pig-window.png" || fail "no screenshot of the window"

bound=$(sql "select receive_no || ':' || mt_no from auctag where tag_no in ('${tags[0]}', '${tags[1]}', '${tags[2]}')
             and online_cd = 1 and kill_ymd = '$today' and animal_cd = '2' and lr_gb = '1' and oper_nm = '김철수'
             order by tag_no" | paste -sd' ')
[ "$bound" = "$expected" ] || fail "bindings '$bound', expected '$expected'"
audit=$(sql "select mt_no || '=' || err_text from auclogtag where tag_no in ('${tags[0]}', '${tags[1]}', '${tags[2]}')
             and oper_id = '1001' and log_gb = 'I' and kill_ymd = '$today' order by tag_no" | paste -sd' ')
want_audit=$(for rm in $expected; do echo -n "${rm#*:}=insert : ${rm#*:} "; done)
[ "$audit " = "$want_audit" ] || fail "audit rows '$audit', expected '$want_audit'"

# The dialogue on the line: every read and request answered, the lamp lit and switched off.
grep -q 'link check' "$work/ctlsim.log" || fail "no link check from the station"
[ "$(grep -c 'answer to c (tag read): ACK' "$work/ctlsim.log")" -eq 3 ] || fail "tag reads not answered"
[ "$(grep -c 'answer to b (register request): ACK' "$work/ctlsim.log")" -eq 3 ] || fail "register requests not answered"
[ "$(grep -c 'lamp on 2' "$work/ctlsim.log")" -ge 6 ] || fail "the lamp was not lit for every read and registration"
[ "$(grep -c 'lamp off' "$work/ctlsim.log")" -ge 3 ] || fail "the lamp was not switched off"

cp "$work/ctlsim.log" "$artefacts/e2e-ctlsim.log"
echo "registered: $bound; screenshot: $artefacts/e2e-pig-screen.png"
