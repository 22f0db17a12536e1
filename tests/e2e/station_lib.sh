# What both end-to-end runs share (sourced): the tools check, a work folder cleaned up on exit,
# a virtual display, today's demo database, the controller simulator on a pseudo-terminal, the
# station with its installation file and Setup.ini, real clicks for the login and the work
# selection, and the check of the dialogue on the line.
#
# The sourcing script sets `kind` (pig or cattle, used in artefact names) and calls
#   e2e_setup TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR
# Exit status 77 (skipped) when the virtual display or the X tools are not installed.

skip=77
xvfb_pid=
sim_pid=
station_pid=

fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    import -window root "$artefacts/e2e-$kind-failure.png" 2>/dev/null || true
  fi
  exit 1
}

e2e_finish() {
  local rc=$?
  for pid in $station_pid $sim_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $station_pid $sim_pid $xvfb_pid; do
    wait "$pid" 2>/dev/null || true
  done
  if [ $rc -ne 0 ]; then
    # Keep what tells the story of a failed run.
    for f in "$work"/*.log; do
      [ -e "$f" ] && cp "$f" "$artefacts/e2e-$kind-$(basename "$f")"
    done
    echo "logs kept in $artefacts" >&2
  fi
  rm -rf "$work"
  exit $rc
}

e2e_setup() {
  tagstation=$1
  ctlsim=$2
  mkdemodb=$3
  artefacts=$4
  for tool in Xvfb xdotool xdpyinfo import sqlite3; do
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
  trap e2e_finish EXIT
  trap 'exit 1' INT TERM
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

# A virtual display on a free display number ($screen, default 1024x768x24).
start_display() {
  # -noreset: the display stays up when its last client leaves, as a desktop's does (a station
  # started just after another one ended would otherwise meet a display that is resetting).
  Xvfb -displayfd 3 -screen 0 "${screen:-1024x768x24}" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for 20 test -s "$work/display" || fail "the virtual display did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  wait_for 20 xdpyinfo || fail "the virtual display $DISPLAY does not answer"
}

# Today's demo database (office 1, user 1001 with password 1234).
make_demo_db() {
  "$mkdemodb" "$work/auction.db" --force >"$work/mkdemodb.log" 2>&1 || fail "mkdemodb failed"
  today=$(date +%F)
}
sql() { sqlite3 -batch -noheader "$work/auction.db" "$1"; }

# The controller simulator running the script in $work/ctl.script once the station opens the line.
start_simulator() {
  "$ctlsim" --link "$work/ttyCTL" --script "$work/ctl.script" --stay </dev/null >"$work/ctlsim.log" 2>&1 &
  sim_pid=$!
  wait_for 20 test -e "$work/ttyCTL" || fail "the simulator did not make its pseudo-terminal"
}

# The station with its installation file and a Setup.ini in windows-949 (section 환경설정,
# COM1 at 9600 bit/s, office 1, lamp 500 ms), run in the work folder; $ini_extra is added to
# the installation file.
start_station() {
  cat >"$work/tagstation.ini" <<INI
[database]
driver=sqlite
database=auction.db

[ports]
COM1=$work/ttyCTL
INI
  [ -z "${ini_extra:-}" ] || printf '%s\n' "$ini_extra" >>"$work/tagstation.ini"
  printf '[\xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=1\r\nLAMP=500\r\n' >"$work/Setup.ini"
  (
    cd "$work"
    export TAGSTATION_INI="$work/tagstation.ini" TMPDIR="$work" QT_QPA_PLATFORM=xcb
    exec "$tagstation"
  ) >"$work/tagstation.log" 2>&1 &
  station_pid=$!
}

window() { xdotool search --onlyvisible --name "^$1\$" | head -n1; }
window_shown() { [ -n "$(window "$1")" ]; }
# A real click at (x, y) of the designed window inside the window (scaled by $scale when the
# station scales its windows).
click() {
  local x y
  x=$(awk -v v="$2" -v s="${scale:-1}" 'BEGIN { printf "%d", v * s + 0.5 }')
  y=$(awk -v v="$3" -v s="${scale:-1}" 'BEGIN { printf "%d", v * s + 0.5 }')
  xdotool mousemove --sync --window "$1" "$x" "$y" click 1
  sleep 0.4
}
# The login keypad: ten keys in one row, 480 x 58 pixels at (12, 142), 2 pixels apart.
login_key() {
  local digit=$1 index
  index=$(( digit == 0 ? 9 : digit - 1 ))
  click "$2" $(( 12 + index * 482 / 10 + 23 )) 171
}

# Logs in as 1001/1234 and touches the work panel at ($1, $2) of the selection; waits for the
# tagging screen titled $3.
login_and_choose() {
  wait_for 30 window_shown frmLogin || fail "the login screen did not appear"
  local login
  login=$(window frmLogin)
  for d in 1 0 0 1; do login_key "$d" "$login"; done
  click "$login" 363 103            # the password field
  for d in 1 2 3 4; do login_key "$d" "$login"; done
  click "$login" 88 253             # 확 인
  wait_for 20 window_shown frmSel_F || fail "the work selection did not appear after the login"
  click "$(window frmSel_F)" "$1" "$2"
  wait_for 20 window_shown "$3" || fail "the screen $3 did not appear"
}

# The dialogue on the line for $1 reads and register requests: every one answered, the lamp
# lit for each read and each registration and switched off again.
check_dialogue() {
  local n=$1
  grep -q 'link check' "$work/ctlsim.log" || fail "no link check from the station"
  [ "$(grep -c 'answer to c (tag read): ACK' "$work/ctlsim.log")" -eq "$n" ] || fail "tag reads not answered"
  [ "$(grep -c 'answer to b (register request): ACK' "$work/ctlsim.log")" -eq "$n" ] || fail "register requests not answered"
  [ "$(grep -c 'lamp on 2' "$work/ctlsim.log")" -ge $((2 * n)) ] || fail "the lamp was not lit for every read and registration"
  [ "$(grep -c 'lamp off' "$work/ctlsim.log")" -ge "$n" ] || fail "the lamp was not switched off"
  cp "$work/ctlsim.log" "$artefacts/e2e-$kind-ctlsim.log"
}

# Screenshots of the whole display and of the window titled $1.
screenshots() {
  import -window root "$artefacts/e2e-$kind-screen.png" || fail "no screenshot"
  import -window "$(window "$1")" "$artefacts/e2e-$kind-window.png" || fail "no screenshot of the window"
}
