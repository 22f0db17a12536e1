#!/usr/bin/env bash
# How the station ends, and what the kiosk's user service does about it. Every ending is
# brought about for real: options it does not know (2), no display at all (4, one Korean line
# naming DISPLAY and WAYLAND_DISPLAY), a display that is named but does not answer (1, one
# Korean line), a second station while one runs (3, the box names the first one's process),
# an installation file that is missing (4), the operator's 종료 on the login (0), and the
# virtual display ended under a running station (1, Qt's own status). The service's unit
# must start the station again after exactly those endings a new start can mend: 1 and
# signals, never 0, 2, 3 or 4.
#
# usage: exit_status.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR SERVICE_UNIT
# Exit status 77 (skipped) when the virtual display or the X tools are not installed.
set -euo pipefail
kind=exit
unit=$5
# shellcheck source=../e2e/station_lib.sh
source "$(dirname "$0")/../e2e/station_lib.sh"
e2e_setup "$1" "$2" "$3" "$4"
declare -A seen  # ending -> exit status

# Runs the station in the background: NAME, its temporary folder (the guard's), then
# environment assignments. Its output goes to $work/NAME.log; $station_pid is its process.
start() {
  local name=$1 tmp=$2
  shift 2
  mkdir -p "$tmp"
  (cd "$work" && exec env TMPDIR="$tmp" QT_QPA_PLATFORM=xcb TAGSTATION_INI="$work/tagstation.ini" "$@" "$tagstation") \
    >"$work/$name.log" 2>&1 &
  station_pid=$!
}
# Waits for the station to end; sets $rc to its exit status.
ended() {
  local pid=$1 i
  for i in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null && fail "the station $pid did not end"
  rc=0
  wait "$pid" || rc=$?
}
# Confirms the box titled $1 with its default button.
confirm() {
  wait_for 30 window_shown "$1" || fail "no box titled $1"
  local w
  w=$(window "$1")
  xdotool windowfocus --sync "$w" key Return
}

# Options it does not know, of one dash or two, Qt's own among them.
for option in -v --verbose -platform --Check foo --csv; do
  rc=0
  out=$("$tagstation" "$option" 2>&1 </dev/null) || rc=$?
  [ $rc -eq 2 ] || fail "the option $option ended with $rc, not 2"
  grep -qF -- "$option" <<<"$out" || fail "the refusal of $option does not name it: $out"
done
seen[option]=2

# No display at all: one Korean line, not Qt's abort.
rc=0
out=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$tagstation" 2>&1 </dev/null) || rc=$?
[ $rc -eq 4 ] || fail "without a display the station ended with $rc, not 4: $out"
[ "$(wc -l <<<"$out")" -eq 1 ] && grep -q 'DISPLAY' <<<"$out" && grep -q 'WAYLAND_DISPLAY' <<<"$out" \
  && grep -q '화면' <<<"$out" || fail "without a display: '$out'"
seen[no display]=4

# A display that is named but does not answer (the display is restarting): status 1, the
# service tries again.
free=$((5000 + $$ % 1000))
rc=0
out=$(cd "$work" && env -u WAYLAND_DISPLAY DISPLAY=":$free" QT_QPA_PLATFORM=xcb "$tagstation" 2>&1 </dev/null) || rc=$?
[ $rc -eq 1 ] || fail "with a display that does not answer the station ended with $rc, not 1: $out"
grep -q "화면에 연결할 수 없습니다 (DISPLAY=:$free)" <<<"$out" || fail "the display is not named: $out"
! grep -q 'Reinstalling' <<<"$out" || fail "Qt's abort text is shown: $out"
seen[display does not answer]=1

start_display
make_demo_db
printf '[database]\ndriver=sqlite\ndatabase=auction.db\n' >"$work/tagstation.ini"

# A second station while one runs: refused, naming the first.
start first "$work/tmp"
first=$station_pid
wait_for 30 window_shown frmLogin || fail "the first station's login did not appear"
start second "$work/tmp"
second=$station_pid
confirm 실행확인
ended "$second"
[ "$rc" -eq 3 ] || fail "the second station ended with $rc, not 3"
grep -q "already runs on this machine (process $first, user $(id -un))" "$work/second.log" \
  || fail "the refusal does not name process $first: $(cat "$work/second.log")"
seen[already runs]=3

# An installation file that is missing.
start bad "$work/tmp-bad" TAGSTATION_INI="$work/missing.ini"
bad=$station_pid
confirm "설치 파일 오류"
ended "$bad"
[ "$rc" -eq 4 ] || fail "with the installation file missing the station ended with $rc, not 4"
seen[installation file]=4

# The operator's 종료 on the login.
click "$(window frmLogin)" 416 253
confirm 작업종료
ended "$first"
[ "$rc" -eq 0 ] || fail "종료 ended the station with $rc, not 0"
seen[종료]=0

# The display ends under a running station.
start last "$work/tmp"
last=$station_pid
wait_for 30 window_shown frmLogin || fail "the last station's login did not appear"
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=
unset DISPLAY
ended "$last"
[ "$rc" -eq 1 ] || fail "the station whose display ended exited with $rc, not 1: $(cat "$work/last.log")"
seen[display lost]=1
station_pid=

# The unit: restarted after 1 and signals, never after 0, 2, 3 or 4.
grep -qx 'Restart=always' "$unit" || fail "the unit does not restart after signals (Restart=always)"
prevent=" $(sed -n 's/^RestartPreventExitStatus=//p' "$unit") "
for ending in "${!seen[@]}"; do
  status=${seen[$ending]}
  if [ "$status" -eq 1 ]; then
    [[ $prevent != *" $status "* ]] || fail "the unit would not restart after '$ending' (status $status)"
  else
    [[ $prevent == *" $status "* ]] || fail "the unit would restart after '$ending' (status $status)"
  fi
  echo "$ending: $status"
done
