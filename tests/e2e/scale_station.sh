#!/usr/bin/env bash
# The station as the installed kiosk shows it: [display] scale=fit and fullscreen=true on a
# 1920x1080 virtual display. The login is scaled uniformly; the chosen tagging screen is at
# least twice its designed size and wholly on the screen; one tag is registered through the
# simulator with real (scaled) clicks; screenshots of the whole screen are kept.
#
# usage: scale_station.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR [pig|cattle]
set -euo pipefail
kind=scale-${5:-pig}
. "$(dirname "$0")/station_lib.sh"
e2e_setup "$1" "$2" "$3" "$4"
screen=1920x1080x24
ini_extra='[display]
scale=fit
fullscreen=true'
if [ "${5:-pig}" = pig ]; then
  panel_x=125 title=frmPig_F design_w=631 design_h=468
else
  panel_x=357 title=frmCow_F design_w=680 design_h=520
fi
start_display
make_demo_db
tags=(91000000001 91000000002)
cat >"$work/ctl.script" <<SCRIPT
wait
sleep 2000
tag ${tags[0]}
sleep 2500
tag ${tags[1]}
SCRIPT
start_simulator
start_station

# The factor the station chose, from the login's size (designed 504 x 307).
wait_for 30 window_shown frmLogin || fail "the login screen did not appear"
eval "$(xdotool getwindowgeometry --shell "$(window frmLogin)")"
scale=$(awk -v w="$WIDTH" 'BEGIN { printf "%.4f", w / 504 }')
awk -v w="$WIDTH" -v h="$HEIGHT" 'BEGIN { r = (w / 504) / (h / 307); exit !(r > 0.99 && r < 1.01) }' \
  || fail "the login is not scaled uniformly: ${WIDTH}x${HEIGHT}"
import -window root "$artefacts/e2e-$kind-login.png" || fail "no screenshot"

login_and_choose "$panel_x" 128 "$title"
eval "$(xdotool getwindowgeometry --shell "$(window "$title")")"
echo "$title at ${X},${Y} ${WIDTH}x${HEIGHT} (designed ${design_w}x${design_h}, factor $scale)"
[ "$WIDTH" -ge $((2 * design_w)) ] && [ "$HEIGHT" -ge $((2 * design_h)) ] \
  || fail "$title is ${WIDTH}x${HEIGHT}, less than twice ${design_w}x${design_h}"
[ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le 1920 ] && [ $((Y + HEIGHT)) -le 1080 ] \
  || fail "$title at ${X},${Y} ${WIDTH}x${HEIGHT} is not wholly on the 1920x1080 screen"

# The line works as at the designed size.
in_tags="('${tags[0]}', '${tags[1]}')"
logged() { [ "$(sql "select count(*) from auclogtag where tag_no in $in_tags")" = 2 ]; }
wait_for 60 logged || fail "the reads were not registered (simulator log: $(tail -n 5 "$work/ctlsim.log" | tr '\n' '|'))"
sleep 1
import -window root "$artefacts/e2e-$kind-screen.png" || fail "no screenshot"
echo "screenshots: $artefacts/e2e-$kind-login.png, $artefacts/e2e-$kind-screen.png"
