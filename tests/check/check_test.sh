#!/usr/bin/env bash
# `tagstation --check` as the IT person runs it: on the demo database with the controller
# simulator on the configured port every step is OK and the exit status 0; with the database
# file gone, the failing step is named, the steps that need it are skipped and the exit status
# is 1; with the port's device gone, the port step is named.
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
OK 포트"
[ "$(cut -d: -f1 <<<"$out")" = "$expected" ] || fail "steps on the demo database:
$out"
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
OK 포트"
[ "$(cut -d: -f1 <<<"$out")" = "$expected" ] || fail "steps with the database missing:
$out"
grep -q "^실패 데이터베이스 연결: .*$work/auction.db" <<<"$out" || fail "the failure does not name the missing file"

mv "$work/gone.db" "$work/auction.db"
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
rc=0
out=$(check) || rc=$?
echo "$out"
[ $rc -eq 1 ] || fail "exit status $rc with the port's device gone, expected 1"
grep -q "^실패 포트: COM2" <<<"$out" || fail "the port step is not named: $out"
[ "$(grep -c '^OK ' <<<"$out")" -eq 6 ] || fail "the other steps should hold: $out"
