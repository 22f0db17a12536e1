#!/usr/bin/env bash
# `tagstation --check` as the IT person runs it: on the demo database with the controller
# simulator on the configured port every step is OK and the exit status 0 (the write it tries
# leaves nothing behind); with the port held by another process (a running station), the port
# step says it is in use and names that process; on a fresh installation without Setup.ini the
# check says what will happen (the settings screen makes it) and still holds; with the database
# file gone, the failing step is named, the steps that need it are skipped and the exit status
# is 1; with a database file the station may read but not write, the write step fails naming
# the file, the table and the account; with the port's device gone, the port step is named; an
# ODBC data source that cannot be reached is named with the host and port the driver reads for
# it, and a missing password is said.
#
# usage: check_test.sh TAGSTATION CTLSIM MKDEMODB PORT_HOLDER
set -euo pipefail
tagstation=$1
ctlsim=$2
mkdemodb=$3
port_holder=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tagstation-check.XXXXXX")
sim_pid=
holder_pid=
finish() {
  local rc=$?
  for pid in $holder_pid $sim_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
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

# The port held by another process, as a running station holds it: "in use", naming it.
mkfifo "$work/hold"
"$port_holder" "$work/ttyCTL" <"$work/hold" >"$work/holder.out" 2>&1 &
holder_pid=$!
exec {hold}>"$work/hold"
for _ in $(seq 100); do grep -q . "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
[ "$(head -n1 "$work/holder.out")" = open ] || fail "the port holder did not open the port: $(cat "$work/holder.out")"
rc=0
out=$(check) || rc=$?
echo "$out"
[ $rc -eq 1 ] || fail "exit status $rc with the port in use, expected 1"
grep -q "^실패 포트: COM2 ($work/ttyCTL) 은(는) 사용 중입니다: 프로세스 $holder_pid (check_port_hold" <<<"$out" \
  || fail "the port in use is not said as such, naming process $holder_pid: $out"
exec {hold}>&-
wait "$holder_pid" 2>/dev/null || true
holder_pid=

# A fresh installation: no Setup.ini yet. What will happen is said; the check still holds.
mv "$work/station/Setup.ini" "$work/Setup.ini.saved"
rc=0
out=$(check) || rc=$?
echo "$out"
[ $rc -eq 0 ] || fail "exit status $rc on a fresh installation, expected 0"
expected="OK 설치 파일
OK 작업 폴더
참고 설정 파일
OK 데이터베이스 연결
OK 서버 시각
OK 테이블
OK 데이터베이스 쓰기
참고 포트"
[ "$(cut -d: -f1 <<<"$out")" = "$expected" ] || fail "steps on a fresh installation:
$out"
grep -q "^참고 설정 파일: $work/station/Setup.ini .*환경설정 화면" <<<"$out" || fail "the settings screen is not named"
mv "$work/Setup.ini.saved" "$work/station/Setup.ini"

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

# Broken installation files and Setup.ini files: the words each must bring, the steps that
# depend on a failed one skipped, and the exit status. A case is: a name, the installation
# file's text, Setup.ini's bytes (printf), the exit status, then lines that must be in the
# output (each a grep -F pattern).
mkdir "$work/broken" "$work/broken/station"
cp "$work/auction.db" "$work/broken/auction.db"
broken() {  # name ini setup status want...
  local name=$1 ini=$2 setup=$3 status=$4
  shift 4
  printf '%s' "$ini" >"$work/broken/tagstation.ini"
  rm -f "$work/broken/station/Setup.ini"
  [ -z "$setup" ] || printf "$setup" >"$work/broken/station/Setup.ini"
  local rc=0 out
  out=$(cd / && TAGSTATION_INI="$work/broken/tagstation.ini" "$tagstation" --check) || rc=$?
  [ $rc -eq "$status" ] || fail "$name: exit status $rc, expected $status:
$out"
  local want
  for want in "$@"; do
    grep -qF -- "$want" <<<"$out" || fail "$name: the check does not say '$want':
$out"
  done
  echo "-- $name: as expected"
}
good_db=$'[database]\ndriver=sqlite\ndatabase=auction.db\n[ports]\nCOM1=/dev/null\n[station]\nworkdir=station\n'
setup949='[\xC8\xAF\xB0\xE6\xBC\xB3\xC1\xA4]\r\nPORT=0\r\nSPEED=2\r\nONLINECODE=1\r\nLAMP=500\r\n'
broken "misspelt key" "$good_db"$'drvier=odbc\n' "$setup949" 1 \
  "경고 설치 파일: [station] drvier: 알 수 없는 항목 (알려진 항목: settings_code, workdir)" "OK 데이터베이스 연결"
broken "misspelt key under its section" $'[database]\ndriver=sqlite\ndatabase=auction.db\ntimout=5\n[station]\nworkdir=station\n' "" 0 \
  "경고 설치 파일: [database] timout: 알 수 없는 항목 (timeout?)" "; 파일에 없어 기본값: [database] timeout=10" \
  "OK 데이터베이스 연결"
broken "misspelt section" $'[databse]\ndriver=odbc\ndsn=auc\n[station]\nworkdir=station\n' "" 1 \
  "실패 설치 파일: 설치 파일에 데이터베이스 파일이 지정되지 않았습니다" "[databse]: 알 수 없는 구역 (database?)" \
  "건너뜀 작업 폴더: 설치 파일을 읽지 못했습니다" "건너뜀 설정 파일: 설치 파일을 읽지 못했습니다" \
  "건너뜀 데이터베이스 연결: 설치 파일을 읽지 못했습니다" "건너뜀 포트: 설치 파일을 읽지 못했습니다"
broken "refused file then a port line" "$good_db"$'[display]\nscale=huge\n' "$setup949" 1 \
  "실패 설치 파일: 설치 파일의 [display] scale 값이 올바르지 않습니다" "건너뜀 포트: 설치 파일을 읽지 못했습니다"
broken "Setup.ini in UTF-8" "$good_db" '[환경설정]\nPORT=0\nSPEED=2\nONLINECODE=1\nLAMP=500\n' 1 \
  "실패 설정 파일: 설정 파일 $work/broken/station/Setup.ini 이(가) UTF-8 로 저장되어 있어 [환경설정] 구역을 읽을 수 없습니다" \
  "windows-949 (한국어 ANSI, CP949) 로 저장하십시오" "건너뜀 포트: 설정 파일을 읽지 못했습니다"
broken "working folder it cannot enter" $'[database]\ndriver=sqlite\ndatabase=auction.db\n[station]\nworkdir=nowhere\n' "" 1 \
  "실패 작업 폴더: 폴더로 옮길 수 없습니다: $work/broken/nowhere" "건너뜀 설정 파일: 작업 폴더로 옮기지 못했습니다" \
  "건너뜀 포트: 작업 폴더로 옮기지 못했습니다" "OK 데이터베이스 연결"
# The check started in a folder with a good Setup.ini of its own does not take that one for the
# station's when the working folder cannot be entered.
printf "$setup949" >"$work/broken/Setup.ini"
rc=0
out=$(cd "$work/broken" && TAGSTATION_INI="$work/broken/tagstation.ini" "$tagstation" --check) || rc=$?
! grep -q "^OK 설정 파일" <<<"$out" || fail "the check read the Setup.ini of the folder it was started in: $out"

# An ODBC data source that leads to a closed port, and no password anywhere.
mkdir "$work/odbc"
tds=$(ls /usr/lib/*/odbc/libtdsodbc.so 2>/dev/null | head -n 1 || true)
printf '[FreeTDS]\nDriver=%s\n' "${tds:-libtdsodbc.so}" >"$work/odbc/odbcinst.ini"
printf '[auc]\nDriver = FreeTDS\nServername = check-server\nDatabase = auction\n' >"$work/odbc/odbc.ini"
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf '[check-server]\n    host = 127.0.0.1\n    port = %s\n    connect timeout = 5\n' "$closed" >"$work/freetds.conf"
cat >"$work/odbc.ini" <<INI
[database]
driver=odbc
dsn=auc
database=auction
user=tagstation
timeout=5
[station]
workdir=station
INI
rc=0
out=$(cd / && env -u TAGSTATION_DB_PASSWORD -u ODBCINI ODBCSYSINI="$work/odbc" FREETDSCONF="$work/freetds.conf" \
      TAGSTATION_INI="$work/odbc.ini" HOME="$work" "$tagstation" --check) || rc=$?
echo "$out"
[ $rc -eq 1 ] || fail "exit status $rc with the data source unreachable, expected 1"
line=$(grep '^실패 데이터베이스 연결: ' <<<"$out") || fail "the connection did not fail: $out"
for want in "데이터 원본 auc ($work/odbc/odbc.ini, 드라이버 FreeTDS)" "서버 127.0.0.1 포트 $closed" \
            "$work/freetds.conf [check-server]" "암호가 주어지지 않았습니다"; do
  grep -qF "$want" <<<"$line" || fail "the failed connection does not say '$want': $line"
done
# The driver manager's search for the data source made nothing in the home.
[ ! -e "$work/.odbc.ini" ] || fail "the check left an .odbc.ini in the home"
