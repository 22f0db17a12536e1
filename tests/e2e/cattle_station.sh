#!/usr/bin/env bash
# One run of the real station for cattle work: a virtual display, the controller simulator on a
# pseudo-terminal, a demo database made by mkdemodb, a login and the choice of cattle work made
# with real clicks, both halves of two carcasses read and registered through the simulator
# (left, right, then the next carcass), the bindings and audit rows checked in the database,
# and a screenshot of the cattle screen kept as an artefact.
#
# usage: cattle_station.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR
set -euo pipefail
kind=cattle
. "$(dirname "$0")/station_lib.sh"
e2e_setup "$@"
start_display
make_demo_db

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

# A read and a register request per half.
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
start_simulator
start_station
login_and_choose 357 128 frmCow_F   # 牛(우)등록

# The simulator's reads register half after half.
in_tags="('${tags[0]}', '${tags[1]}', '${tags[2]}', '${tags[3]}')"
logged() { [ "$(sql "select count(*) from auclogtag where tag_no in $in_tags")" = 4 ]; }
wait_for 60 logged || fail "the four reads were not registered (simulator log: $(tail -n 5 "$work/ctlsim.log" | tr '\n' '|'))"
sleep 1   # the last lamp goes off and the screen settles
screenshots frmCow_F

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

check_dialogue 4
echo "registered: $bound; screenshot: $artefacts/e2e-cattle-screen.png"
