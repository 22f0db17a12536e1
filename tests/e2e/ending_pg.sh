#!/usr/bin/env bash
# How the real station ends in the middle of its work on PostgreSQL: the pig screen registers
# the controller simulator's tags one after another while every write is slowed down on the
# server (a trigger sleeps in each binding), and the ending comes while a write runs:
#   - the virtual display is killed (three times, a new display each time): the station ends
#     with status 1, never a signal, and every register request it answered is written;
#   - SIGTERM (the session ends): status 0, the answered requests written.
# The request the station answered last is in the write that runs at the ending, so a station
# that ended without finishing its database work would lose it (and the server's log would hold
# a client that vanished in the middle of a transaction).
#
# usage: ending_pg.sh TAGSTATION CTLSIM MKDEMODB ARTEFACT_DIR SCHEMA_SQL
# Needs the PostgreSQL test cluster (scripts/pg-cluster.sh start; TAGSTATION_TEST_PG_*).
# Exit status 77 (skipped) without it, or without the virtual display or the X tools.
set -euo pipefail
kind=ending
. "$(dirname "$0")/station_lib.sh"
schema=$5
if [ -z "${TAGSTATION_TEST_PG_PORT:-}" ] || [ -z "${TAGSTATION_TEST_PG_PASSWORD:-}" ]; then
  echo "SKIP: no PostgreSQL test cluster (scripts/pg-cluster.sh start)" >&2
  exit 77
fi
command -v psql >/dev/null 2>&1 || { echo "SKIP: psql is not installed" >&2; exit 77; }
e2e_setup "$1" "$2" "$3" "$4"

# A database of its own in the cluster, dropped at the end.
db="ending_$$"
psql_in() {
  local database=$1
  shift
  PGPASSWORD=$TAGSTATION_TEST_PG_PASSWORD psql -X -q -tA -v ON_ERROR_STOP=1 -h 127.0.0.1 \
    -p "$TAGSTATION_TEST_PG_PORT" -U "$TAGSTATION_TEST_PG_USER" -d "$database" "$@"
}
pg() { psql_in "$db" -c "$1"; }
finish() {
  local rc=$?
  set +e  # a failed run is cleaned up as well: e2e_finish reads its status from $?
  for pid in $station_pid $sim_pid; do kill -KILL "$pid" 2>/dev/null || true; done
  psql_in postgres -c "drop database if exists $db with (force)" >/dev/null 2>&1 || true
  (exit $rc)
  e2e_finish
}
trap finish EXIT

# Today's demo day, moved from the embedded demo database into PostgreSQL.
make_demo_db
psql_in postgres -c "create database $db" >/dev/null
psql_in "$db" -f "$schema" >/dev/null
for table in aucmeat auctag auclogtag aucperson auccommon; do
  sqlite3 -csv -header "$work/auction.db" "select * from $table" >"$work/$table.csv"
  psql_in "$db" -c "\\copy $table from '$work/$table.csv' csv header"
done
[ "$(pg "select count(*) from aucmeat where kill_ymd = '$today' and animal_cd = '2'")" -gt 40 ] \
  || fail "the demo day did not reach PostgreSQL"
# Every binding written waits 0.6 s on the server.
pg "create function slow_binding() returns trigger language plpgsql as
    \$\$ begin perform pg_sleep(0.6); return new; end \$\$" >/dev/null
pg "create trigger slow_binding before insert or update on auctag for each row execute function slow_binding()" >/dev/null

cat >"$work/tagstation.ini" <<INI
[database]
driver=postgres
database=$db
host=127.0.0.1
port=$TAGSTATION_TEST_PG_PORT
user=$TAGSTATION_TEST_PG_USER
timeout=5

[ports]
COM1=$work/ttyCTL
INI
printf '[\xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=1\r\nLAMP=500\r\n' >"$work/Setup.ini"

# The server's log, where the cluster keeps one: a client that vanishes in the middle of a
# transaction leaves "unexpected EOF on client connection with an open transaction" there
# (the tests run one at a time).
server_log="${TAGSTATION_TEST_PG_DIR:-}/server.log"
unclosed() { if [ -r "$server_log" ]; then grep -c 'unexpected EOF on client connection' "$server_log" || true; else echo 0; fi; }

# One run: the station registers tags $1000000001.. until the ending $2 (display or term)
# comes while a write runs; $3 is the exit status it must end with.
run_once() {
  local prefix=$1 ending=$2 want=$3 n=0 tags=() i
  for i in $(seq 1 12); do tags+=("$(printf '%s%09d' "$prefix" "$i")"); done
  local in_tags
  in_tags="('$(IFS=,; echo "${tags[*]}" | sed "s/,/','/g")')"
  {
    echo wait
    echo sleep 1500
    for t in "${tags[@]}"; do echo "tag $t"; echo "sleep 350"; done
  } >"$work/ctl.script"
  rm -f "$work/ttyCTL"
  local unclosed_before
  unclosed_before=$(unclosed)
  start_simulator
  (
    cd "$work"
    export TAGSTATION_INI="$work/tagstation.ini" TAGSTATION_DB_PASSWORD="$TAGSTATION_TEST_PG_PASSWORD" \
      TMPDIR="$work" QT_QPA_PLATFORM=xcb
    exec "$tagstation"
  ) >"$work/tagstation-$prefix.log" 2>&1 &
  station_pid=$!
  login_and_choose 125 128 frmPig_F

  # Two registrations written, then the ending while the next write sleeps on the server.
  written() { [ "$(pg "select count(*) from auctag where tag_no in $in_tags")" -ge 2 ]; }
  wait_for 60 written || fail "$ending: the first registrations were not written ($(tail -n 3 "$work/ctlsim.log" | tr '\n' '|'))"
  writing() { [ "$(pg "select count(*) from pg_stat_activity where datname = '$db' and wait_event = 'PgSleep'")" -ge 1 ]; }
  wait_for 20 writing || fail "$ending: no write under way"
  case $ending in
    display)
      kill "$xvfb_pid"
      wait "$xvfb_pid" 2>/dev/null || true
      xvfb_pid=
      ;;
    term) kill -TERM "$station_pid" ;;
  esac
  local rc=0
  for i in $(seq 150); do kill -0 "$station_pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$station_pid" 2>/dev/null && fail "$ending: the station did not end"
  wait "$station_pid" || rc=$?
  station_pid=
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
  cp "$work/ctlsim.log" "$work/ctlsim-$prefix.log"

  local log="$work/tagstation-$prefix.log"
  [ "$rc" -eq "$want" ] || fail "$ending: the station ended with $rc, not $want: $(tail -n 5 "$log" | tr '\n' '|')"
  local answered rows
  answered=$(grep -c 'answer to b (register request): ACK' "$work/ctlsim.log" || true)
  rows=$(pg "select count(*) from auctag where tag_no in $in_tags and online_cd = 1 and kill_ymd = '$today' and animal_cd = '2'")
  [ "$answered" -ge 3 ] || fail "$ending: only $answered register requests answered"
  [ "$rows" -eq "$answered" ] || fail "$ending: $answered register requests answered, $rows written"
  [ "$(pg "select count(*) from auclogtag where tag_no in $in_tags and log_gb = 'I'")" -eq "$rows" ] \
    || fail "$ending: the audit rows do not match the bindings"
  grep -q "stop: exit status $want" "$log" || fail "$ending: the log does not say how the station ended"
  # No transaction of the station was left open on the server.
  gone() { [ "$(pg "select count(*) from pg_stat_activity where datname = '$db' and pid <> pg_backend_pid()")" -eq 0 ]; }
  wait_for 5 gone || fail "$ending: the station's connection is still on the server"
  [ "$(unclosed)" -eq "$unclosed_before" ] || fail "$ending: the station vanished in the middle of a transaction (server log)"
  echo "$ending: status $rc, $answered answered, $rows written"
}

# A new display each time (start_display reads its number from a file the last one wrote too).
for prefix in 91 92 93; do
  rm -f "$work/display"
  start_display
  run_once "$prefix" display 1
done
rm -f "$work/display"
start_display
run_once 94 term 0
