#!/usr/bin/env bash
# The station run by an operator outside a desktop session (no DBUS_SESSION_BUS_ADDRESS, as
# under the kiosk's service, ssh or a plain X server) leaves nothing in the operator's home:
# no ~/.dbus of an autolaunched session bus, no ~/.odbc.ini of the driver manager, no cache.
# The home is a new empty folder; the station shows its login, is ended, and the folder must
# still be empty, with no dbus-daemon left running for it.
#
# libdbus autolaunches a bus by running /usr/bin/dbus-launch, or "dbus-launch" from PATH when
# that file is not there. A machine without dbus-launch would show no trace of an autolaunch,
# so a dbus-launch first on PATH notes each call and fails as a missing one does: a station
# that tries to autolaunch is caught there too (where /usr/bin/dbus-launch exists, it runs
# instead, and its ~/.dbus and daemon are what the checks below find).
#
# usage: fresh_home.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR
# Exit status 77 (skipped) when the virtual display or the X tools are not installed.
set -euo pipefail
kind=home
# shellcheck source=../e2e/station_lib.sh
source "$(dirname "$0")/../e2e/station_lib.sh"
e2e_setup "$1" "$2" "$3" "$4"
start_display
make_demo_db
home="$work/home"
mkdir "$home" "$work/tmp"
cat >"$work/tagstation.ini" <<INI
[database]
driver=sqlite
database=auction.db
INI
mkdir "$work/bin"
cat >"$work/bin/dbus-launch" <<SH
#!/bin/sh
echo "dbus-launch \$*" >>"$work/dbus-launch.calls"
exit 1
SH
chmod +x "$work/bin/dbus-launch"
daemons_before=$(pgrep -c -x dbus-daemon || true)
(
  cd "$work"
  exec env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR -u ODBCINI -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
    -u XDG_DATA_HOME HOME="$home" PATH="$work/bin:$PATH" TMPDIR="$work/tmp" TAGSTATION_INI="$work/tagstation.ini" QT_QPA_PLATFORM=xcb \
    "$tagstation"
) >"$work/tagstation.log" 2>&1 &
station_pid=$!
wait_for 30 window_shown frmLogin || { cat "$work/tagstation.log" >&2; fail "the login screen did not appear"; }
sleep 1  # whatever the toolkit starts beside the window has started by now
kill "$station_pid"
wait "$station_pid" 2>/dev/null || true
station_pid=
[ ! -e "$work/dbus-launch.calls" ] || fail "the station tried to autolaunch a session bus: $(head -n1 "$work/dbus-launch.calls")"
left=$(cd "$home" && find . -mindepth 1 | sort)
[ -z "$left" ] || fail "the station left in the operator's home: $(tr '\n' ' ' <<<"$left")"
daemons_after=$(pgrep -c -x dbus-daemon || true)
[ "$daemons_after" -le "$daemons_before" ] || fail "a dbus-daemon was started for the station and left running"
echo "the operator's home is as empty as before the station ran"
