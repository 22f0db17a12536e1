#!/usr/bin/env bash
# A station started again while the server is away ([database] offline=journal): the operator
# logged in on it with the server before, so the login lets the operator in without it, says
# so (the box "오프라인 로그인", the working date from the station's clock), the pig screen
# opens on today's date from the station's copy of the day, and a tag read goes to the journal
# under that date. The journal file holds the operator's hash, not the password, and is kept
# from other users. Real clicks on a virtual display, the controller simulator on a
# pseudo-terminal; the server away is a PostgreSQL address where nothing listens.
#
# usage: offline_start.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR
set -euo pipefail
kind=offline
. "$(dirname "$0")/station_lib.sh"
e2e_setup "$@"
if [ ! -e "$(qtpaths6 --plugin-dir 2>/dev/null)/sqldrivers/libqsqlpsql.so" ]; then
  echo "SKIP: Qt's PostgreSQL driver is not installed" >&2
  exit $skip
fi
start_display
make_demo_db
journal="$work/tagstation-journal.sqlite"

# The station with the installation file's [database] lines given, offline=journal.
start_with_database() {
  {
    echo "[database]"
    printf '%s\n' "$@"
    echo "offline=journal"
    echo "timeout=3"
    echo "[ports]"
    echo "COM1=$work/ttyCTL"
  } >"$work/tagstation.ini"
  printf '[\xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=1\r\nLAMP=500\r\n' >"$work/Setup.ini"
  (
    cd "$work"
    export TAGSTATION_INI="$work/tagstation.ini" TMPDIR="$work" QT_QPA_PLATFORM=xcb
    exec "$tagstation"
  ) >>"$work/tagstation.log" 2>&1 &
  station_pid=$!
}
end_station() {
  kill "$station_pid" 2>/dev/null || true
  wait "$station_pid" 2>/dev/null || true
  station_pid=
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  rm -f "$work/ttyCTL"
}
jsql() { sqlite3 -batch -noheader "$journal" "$1"; }

# First run, with the server: one tag registered (the station keeps its copy of the day and
# the operator), then the station ends.
cat >"$work/ctl.script" <<SCRIPT
wait
sleep 2000
tag 90000000011
SCRIPT
start_simulator
start_with_database "driver=sqlite" "database=auction.db"
login_and_choose 125 128 frmPig_F   # 豚(돈)등록
online() { [ "$(sql "select count(*) from auclogtag where tag_no = '90000000011'")" = 1 ]; }
wait_for 60 online || fail "the online registration was not written"
sleep 1
end_station
[ "$(jsql "select count(*) from operator_login where per_cd = '1001'")" = 1 ] \
  || fail "the operator was not kept after the login with the server"

# Second run, the server away.
cat >"$work/ctl.script" <<SCRIPT
wait
sleep 2000
tag 90000000012
SCRIPT
start_simulator
start_with_database "driver=postgres" "host=127.0.0.1" "port=1" "database=auction" "user=station"
wait_for 30 window_shown frmLogin || fail "the login screen did not appear"
login=$(window frmLogin)
for d in 1 0 0 1; do login_key "$d" "$login"; done
click "$login" 363 103            # the password field
for d in 1 2 3 4; do login_key "$d" "$login"; done
click "$login" 88 253             # 확 인
wait_for 30 window_shown "오프라인 로그인" || fail "the login did not say that it works offline"
import -window root "$artefacts/e2e-offline-login.png" || fail "no screenshot"
box=$(window "오프라인 로그인")
xdotool windowfocus --sync "$box" key Return
wait_for 20 window_shown frmSel_F || fail "the work selection did not appear after the offline login"
click "$(window frmSel_F)" 125 128
wait_for 20 window_shown frmPig_F || fail "the pig screen did not appear"

journaled() {
  [ "$(jsql "select count(*) from journal where tag_no = '90000000012' and kill_ymd = '$today'
             and oper_id = '1001' and state = 'waiting'")" = 1 ]
}
wait_for 60 journaled || fail "the offline read was not journaled under today's date (journal: $(jsql 'select kill_ymd, tag_no, state from journal' | tr '\n' ' '))"
sleep 1
screenshots frmPig_F
grep -q "login without the server: user 1001" "$work/tagstation.log" || fail "the log does not tell the offline login"
[ "$(sql "select count(*) from auclogtag where tag_no = '90000000012'")" = 0 ] || fail "the server was written while away"

mode=$(stat -c %a "$journal")
group=$(stat -c %G "$journal")
case "$mode:$group" in
  600:* | 660:tagstation) ;;
  *) fail "the journal file is open to others: mode $mode, group $group" ;;
esac
echo "offline login and registration journaled for $today; journal mode $mode; screenshot: $artefacts/e2e-offline-screen.png"
