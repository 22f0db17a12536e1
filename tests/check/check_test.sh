#!/usr/bin/env bash
# `tagstation --check` as the IT person runs it: on the demo database with the controller
# simulator on the configured port every step is OK and the exit status 0 (the write it tries
# leaves nothing behind); with the database file gone, the failing step is named, the steps
# that need it are skipped and the exit status is 1; with a database file the station may read
# but not write, the write step fails naming the file, the table and the account; with the
# port's device gone, the port step is named.
#
# usage: check_test.sh TAGSTATION CTLSIM MKDEMODB
set -euo pipefail
tagstation=$1
ctlsim=$2
mkdemodb=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tagstation-check.XXXXXX")
sim_pid=
finish() {
  local rc=$?
  [ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
  rm -rf "$work"
  exit $rc
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$mkdemodb" "$work/auction.db" >/dev/null
"$ctlsim" --link "$work/ttyCTL" --stay </dev/null >"$work/ctlsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/ttyCTL" ] && break; sleep 0.1; done
[ -e "$work/ttyCTL" ] || fail "the simulator made no pseudo-terminal"

mkdir "$work/station"
cat >"$work/tagstation.ini" <<INI
[database]
driver=sqlite
database=auction.db
[ports]
COM2=$work/ttyCTL
[station]
workdir=station
INI
# Setup.ini in windows-949: COM2 at 19200 bit/s, office 1, lamp 500 ms.
printf '[\xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4]\r\nPORT=1\r\nSPEED=4\r\nONLINECODE=1\r\nLAMP=500\r\n' >"$work/station/Setup.ini"

# Runs the check from the root folder (the installation file's workdir decides where it works).
check() {
  (cd / && TAGSTATION_INI="$work/tagstation.ini" "$tagstation" --check)
}

out=$(check) || fail "--check failed on the demo database:
$out"
echo "$out"
expected="OK 설치 파일
OK 작업 폴더
OK 설정 파일
OK 데이터베이스 연결
OK 서버 시각
OK 테이블
OK 데이터베이스 쓰기
OK 포트"
[ "$(cut -d: -f1 <<<"$out")" = "$expected" ] || fail "steps on the demo database:
$out"
rows=$(sqlite3 "$work/auction.db" "select (select count(*) from auctag where online_cd = -1) + (select count(*) from auclogtag where online_cd = -1)")
[ "$rows" = 0 ] || fail "the write check left $rows rows behind"
grep -q "^OK 작업 폴더: $work/station\$" <<<"$out" || fail "the check did not work in the installation file's workdir"
grep -q "^OK 포트: COM2 ($work/ttyCTL, 19200 bit/s)\$" <<<"$out" || fail "the port step did not open COM2 at 19200 bit/s"
grep -q "^OK 서버 시각: $(date +%F) " <<<"$out" || fail "the server date is not today's"

mv "$work/auction.db" "$work/gone.db"
rc=0
out=$(check) || rc=$?
echo "$out"
[ $rc -eq 1 ] || fail "exit status $rc with the database missing, expected 1"
expected="OK 설치 파일
OK 작업 폴더
OK 설정 파일
실패 데이터베이스 연결
건너뜀 서버 시각
건너뜀 테이블
건너뜀 데이터베이스 쓰기
OK 포트"
[ "$(cut -d: -f1 <<<"$out")" = "$expected" ] || fail "steps with the database missing:
$out"
grep -q "^실패 데이터베이스 연결: .*$work/auction.db" <<<"$out" || fail "the failure does not name the missing file"

mv "$work/gone.db" "$work/auction.db"

# A file the station's account may read but not write. Root writes any file whatever its mode:
# there the check runs without that power (CAP_DAC_OVERRIDE).
chmod 444 "$work/auction.db"
as_station=()
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || fail "setpriv (util-linux) is needed to run the check without root's file override"
  as_station=(setpriv --bounding-set=-dac_override)
fi
rc=0
out=$(cd / && TAGSTATION_INI="$work/tagstation.ini" "${as_station[@]}" "$tagstation" --check) || rc=$?
echo "$out"
[ $rc -eq 1 ] || fail "exit status $rc with a read-only database file, expected 1"
expected="OK 설치 파일
OK 작업 폴더
OK 설정 파일
OK 데이터베이스 연결
OK 서버 시각
OK 테이블
실패 데이터베이스 쓰기
OK 포트"
[ "$(cut -d: -f1 <<<"$out")" = "$expected" ] || fail "steps with a read-only database file:
$out"
account=$(id -un)
grep -q "^실패 데이터베이스 쓰기: auctag 테이블에 쓸 수 없습니다 (계정 $account): .*읽기 전용.*$work/auction.db" <<<"$out" \
  || fail "the write step does not name the table, the account and the file: $out"
chmod 644 "$work/auction.db"
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
rc=0
out=$(check) || rc=$?
echo "$out"
[ $rc -eq 1 ] || fail "exit status $rc with the port's device gone, expected 1"
grep -q "^실패 포트: COM2" <<<"$out" || fail "the port step is not named: $out"
[ "$(grep -c '^OK ' <<<"$out")" -eq 7 ] || fail "the other steps should hold: $out"
