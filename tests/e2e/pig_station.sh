#!/usr/bin/env bash
# One run of the real station for pig work: a virtual display, the controller simulator on a
# pseudo-terminal, a demo database made by mkdemodb, a login and the choice of pig work made
# with real clicks, three tags read and registered through the simulator, the bindings and
# audit rows checked in the database, and a screenshot of the pig screen kept as an artefact.
#
# usage: pig_station.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR
set -euo pipefail
kind=pig
. "$(dirname "$0")/station_lib.sh"
e2e_setup "$@"
start_display
make_demo_db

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

# Three tags once the station has opened the line.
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
start_simulator
start_station
login_and_choose 125 128 frmPig_F   # 豚(돈)등록

# The simulator's reads register carcass after carcass.
in_tags="('${tags[0]}', '${tags[1]}', '${tags[2]}')"
logged() { [ "$(sql "select count(*) from auclogtag where tag_no in $in_tags")" = 3 ]; }
wait_for 60 logged || fail "the three reads were not registered (simulator log: $(tail -n 5 "$work/ctlsim.log" | tr '\n' '|'))"
sleep 1   # the last lamp goes off and the screen settles
screenshots frmPig_F

bound=$(sql "select receive_no || ':' || mt_no from auctag where tag_no in $in_tags
             and online_cd = 1 and kill_ymd = '$today' and animal_cd = '2' and lr_gb = '1' and oper_nm = '김철수'
             order by tag_no" | paste -sd' ')
[ "$bound" = "$expected" ] || fail "bindings '$bound', expected '$expected'"
audit=$(sql "select mt_no || '=' || err_text from auclogtag where tag_no in $in_tags
             and oper_id = '1001' and log_gb = 'I' and kill_ymd = '$today' order by tag_no" | paste -sd' ')
want_audit=$(for rm in $expected; do echo -n "${rm#*:}=insert : ${rm#*:} "; done)
[ "$audit " = "$want_audit" ] || fail "audit rows '$audit', expected '$want_audit'"

check_dialogue 3
echo "registered: $bound; screenshot: $artefacts/e2e-pig-screen.png"
