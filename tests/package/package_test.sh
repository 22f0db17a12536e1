#!/usr/bin/env bash
# The Debian package, as the market's IT person uses it:
#  - built by CPack from the build tree; lintian finds no error, and every warning it still
#    gives is explained in the README; both desktop entries pass desktop-file-validate; the
#    copyright file, the changelog naming the version and the manual pages are in it;
#  - its version grows with the commits: a second build from a throwaway commit in a
#    temporary clone is newer, and a shallow clone's version ranks below both;
#  - installed with apt-get, the installed station answers --version and --check on a fresh
#    installation (Setup.ini yet to be made, no database server: both said as such);
#  - run once by root and then by the operator (a user of the group tagstation): the day's log
#    file stays group-writable and takes the operator's lines too;
#  - the newer build installed over it with apt-get replaces it and keeps the administrator's
#    /etc/tagstation/tagstation.ini;
#  - the installation file is a conffile (0644, root's); the administrator's guide is in
#    /usr/share/doc/tagstation; the manual page names every option --help lists, the
#    installation file's sections, FILES and EXIT STATUS;
#  - purged with a registration still waiting in the offline journal: the journal is moved to
#    /var/backups/tagstation/ and the purge says where; nothing else of the station stays, and
#    nothing is left in the operator's home but the file the administrator put there.
# Nothing stays installed: the package, anything apt-get pulled in for it, its files in /etc
# and /var, the operator made for the test, and the group when this run made it.
#
# usage: package_test.sh BUILD_DIR SOURCE_DIR JOURNAL_ENTRY
# Exit status 77 (skipped) when not run as root, without apt-get/cpack/dpkg-shlibdeps, or when
# the station is installed on this machine for real.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
journal_entry=$3
skip=77

[ "$(id -u)" -eq 0 ] || { echo "SKIP: installing a package needs root" >&2; exit $skip; }
for tool in apt-get dpkg-query cpack dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed" >&2; exit $skip; }
done
if dpkg-query -W -f='${Status}' tagstation 2>/dev/null | grep -q 'install ok installed\|config-files'; then
  echo "SKIP: tagstation is installed on this machine; it is left alone" >&2
  exit $skip
fi
if [ -e /etc/tagstation ] || [ -e /var/lib/tagstation ]; then
  echo "SKIP: /etc/tagstation or /var/lib/tagstation exists already; left alone" >&2
  exit $skip
fi
for tool in lintian desktop-file-validate git useradd; do
  command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is not installed (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tagstation-package.XXXXXX")
chmod 755 "$work"
group_existed=""
getent group tagstation >/dev/null && group_existed=1
backups_existed=""
[ -e /var/backups/tagstation ] && backups_existed=1
operator="tspkg$$"
xvfb_pid=
station_pid=
dpkg-query -W -f='${Package}\n' | sort >"$work/before"
apt_opts=(-y -q -o DPkg::Lock::Timeout=300)

finish() {
  local rc=$?
  export DEBIAN_FRONTEND=noninteractive
  for pid in $station_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  if dpkg-query -W -f='${Status}' tagstation 2>/dev/null | grep -q 'installed\|config-files'; then
    apt-get purge "${apt_opts[@]}" tagstation >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; rc=1; }
  fi
  # Whatever apt-get installed for the package goes too.
  dpkg-query -W -f='${Package}\n' | sort >"$work/after"
  local extra
  extra=$(comm -13 "$work/before" "$work/after" | tr '\n' ' ')
  if [ -n "${extra// /}" ]; then
    # shellcheck disable=SC2086
    apt-get purge "${apt_opts[@]}" $extra >>"$work/purge.log" 2>&1 || true
  fi
  getent passwd "$operator" >/dev/null && userdel -r "$operator" 2>/dev/null
  [ -n "$backups_existed" ] || rm -rf /var/backups/tagstation
  [ -n "$group_existed" ] || { getent group tagstation >/dev/null && groupdel tagstation; } || true
  rm -rf "$work"
  exit $rc
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
log() { echo "-- $*"; }

# ---------------------------------------------------------------- the package, from the build tree
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work") >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/tagstation_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no tagstation_<version>_amd64.deb in $work"
version=$(dpkg-deb -f "$deb" Version)
log "built $(basename "$deb")"
grep -Eq '^[0-9]+\.[0-9]+\.[0-9]+(\+git[0-9]+\.([0-9]{14}\.)?[0-9a-f]{7,})?$' <<<"$version" \
  || fail "the version $version is not <x.y.z>+git<commits>.<hash>"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libqt6serialport6 libqt6sql6-odbc tdsodbc fonts-nanum; do
  grep -q "$need" <<<"$depends" || fail "the package does not depend on $need: $depends"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/tagstation ./usr/bin/ctlsim ./usr/bin/mkdemodb ./usr/share/tagstation/schema_sqlite.sql \
         ./usr/share/tagstation/schema_postgres.sql ./usr/share/tagstation/examples/tagstation.ini \
         ./usr/share/tagstation/examples/Setup.ini ./usr/share/applications/tagstation.desktop \
         ./usr/share/tagstation/kiosk/tagstation-kiosk.desktop \
         ./usr/share/icons/hicolor/scalable/apps/tagstation.svg ./usr/lib/systemd/user/tagstation.service \
         ./usr/share/doc/tagstation/copyright ./usr/share/doc/tagstation/changelog.gz \
         ./usr/share/doc/tagstation/admin.md ./etc/tagstation/tagstation.ini \
         ./usr/share/man/man1/tagstation.1.gz ./usr/share/man/man1/ctlsim.1.gz ./usr/share/man/man1/mkdemodb.1.gz; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done
mkdir "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
zcat "$work/unpacked/usr/share/doc/tagstation/changelog.gz" | head -n 1 | grep -qF "tagstation ($version)" \
  || fail "the changelog's entry does not name the version $version"
# The installation file is a conffile, 0644 and root's as the example.
dpkg-deb -I "$deb" conffiles | grep -qx /etc/tagstation/tagstation.ini || fail "/etc/tagstation/tagstation.ini is not a conffile"
grep -Eq '^-rw-r--r-- root/root .* \./etc/tagstation/tagstation.ini$' <<<"$contents" \
  || fail "the installation file is not 0644 root/root: $(grep tagstation.ini <<<"$contents")"
grep -q '^# tagstation for the administrator' "$work/unpacked/usr/share/doc/tagstation/admin.md" \
  || fail "/usr/share/doc/tagstation/admin.md is not the administrator's guide"
# The manual page: every option of --help, the installation file's sections, FILES, EXIT STATUS.
man_page=$(zcat "$work/unpacked/usr/share/man/man1/tagstation.1.gz" | sed 's/\\-/-/g')
options=$("$work/unpacked/usr/bin/tagstation" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "tagstation --help lists no option"
for want in $options '.SH FILES' '.SH EXIT STATUS' '[database]' '[ports]' '[station]' '[display]' '[log]'; do
  grep -qF -- "$want" <<<"$man_page" || fail "the manual page lacks $want"
done

# What the Debian tools say: no error from lintian, every warning explained in the guides.
lintian "$deb" >"$work/lintian.txt" 2>/dev/null || true
cat "$work/lintian.txt"
! grep -q '^E: ' "$work/lintian.txt" || fail "lintian reports errors"
while read -r tag; do
  cat "$source_dir/README.md" "$source_dir"/docs/*.md | grep -qF "$tag" || fail "lintian warns $tag and no guide says why"
done < <(sed -n 's/^W: tagstation: \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)
for entry in usr/share/applications/tagstation.desktop usr/share/tagstation/kiosk/tagstation-kiosk.desktop; do
  desktop-file-validate "$work/unpacked/$entry" || fail "desktop-file-validate refuses $entry"
done

# ---------------------------------------------------------------- versions of other commits
# A throwaway commit in a temporary clone, built as scripts/package.sh builds (without the
# tests, unoptimised: only its version matters here).
# A count given from outside would give both builds one number.
unset TAGSTATION_COMMIT_COUNT
git -c safe.directory='*' clone -q "$source_dir" "$work/src"
git -C "$work/src" -c user.name=test -c user.email=test@tagstation.example commit -q --allow-empty -m "A throwaway commit"
newer_version=$(cmake -DSOURCE_DIR="$work/src" -DBASE="${version%%+*}" -P "$source_dir/packaging/Version.cmake")
dpkg --compare-versions "$newer_version" gt "$version" || fail "the next commit's version $newer_version is not newer than $version"
git -c safe.directory='*' clone -q --depth 1 "file://$work/src" "$work/shallow"
shallow_version=$(cmake -DSOURCE_DIR="$work/shallow" -DBASE="${version%%+*}" -P "$source_dir/packaging/Version.cmake" 2>/dev/null)
grep -Eq '^[0-9.]+\+git0\.[0-9]{14}\.[0-9a-f]{7,}$' <<<"$shallow_version" || fail "a shallow clone's version: $shallow_version"
if [[ $version == *+git0.* ]]; then
  echo "-- this tree is a shallow clone itself: its builds order by their commits' times"
else
  dpkg --compare-versions "$shallow_version" lt "$version" || fail "a shallow clone's $shallow_version ranks above $version"
fi
log "next commit: $newer_version; shallow clone of it: $shallow_version"
(
  cd "$work/src"
  export CCACHE_BASEDIR="$work/src"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE= -DTAGSTATION_TESTS=OFF -DTAGSTATION_BENCH=OFF
  cmake --build build -j"$(nproc)" --target tagstation ctlsim mkdemodb
  cd build && cpack -G DEB -B "$work/newer"
) >"$work/newer.log" 2>&1 || { tail -n 30 "$work/newer.log" >&2; fail "the build of the throwaway commit failed"; }
newer_deb=$(ls "$work"/newer/tagstation_*_amd64.deb 2>/dev/null | head -n 1)
[ "$(dpkg-deb -f "$newer_deb" Version)" = "$newer_version" ] || fail "the newer package is not $newer_version"

# ---------------------------------------------------------------- installed the way the README says
(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" "./$(basename "$deb")") \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
[ "$(/usr/bin/tagstation --version)" = "tagstation $version" ] || fail "tagstation --version says '$(/usr/bin/tagstation --version)'"
[ -f /etc/tagstation/tagstation.ini ] || fail "no /etc/tagstation/tagstation.ini after the installation"
[ "$(stat -c %a:%U:%G /etc/tagstation/tagstation.ini)" = 644:root:root ] \
  || fail "/etc/tagstation/tagstation.ini is $(stat -c %a:%U:%G /etc/tagstation/tagstation.ini), not 644:root:root"
dpkg-query -W -f='${Conffiles}\n' tagstation | grep -q ' /etc/tagstation/tagstation.ini ' \
  || fail "dpkg does not list /etc/tagstation/tagstation.ini among the conffiles"
cmp -s /etc/tagstation/tagstation.ini "$source_dir/packaging/tagstation.ini" || fail "the installation file is not the example"
for d in /var/lib/tagstation /var/log/tagstation; do
  [ "$(stat -c %G:%a "$d")" = tagstation:2775 ] || fail "$d is $(stat -c %G:%a "$d"), not tagstation:2775"
done

# A fresh installation: no Setup.ini yet (a note, not a failure) and no database server.
rc=0
check=$(cd "$work" && env -u TAGSTATION_INI -u ODBCINI -u ODBCSYSINI -u TAGSTATION_DB_PASSWORD \
        /usr/bin/tagstation --check 2>/dev/null) || rc=$?
echo "$check"
[ $rc -eq 1 ] || fail "--check without a database server: exit status $rc"
grep -q '^OK 설치 파일: /etc/tagstation/tagstation.ini' <<<"$check" || fail "--check did not read /etc/tagstation/tagstation.ini"
grep -q '^OK 작업 폴더: /var/lib/tagstation' <<<"$check" || fail "--check does not work in /var/lib/tagstation"
grep -q '^참고 설정 파일: /var/lib/tagstation/Setup.ini .*환경설정 화면' <<<"$check" || fail "--check does not say the settings screen makes Setup.ini"
grep -q '^실패 데이터베이스 연결: .*auc' <<<"$check" || fail "--check did not name the data source of the failed connection"
grep -q '^실패 데이터베이스 연결: .*암호가 주어지지 않았습니다' <<<"$check" || fail "--check did not say that no password was given"
grep -q '^참고 포트' <<<"$check" || fail "--check without Setup.ini should note the port, not fail it"

# The operator, as the README makes one: in the group tagstation, the password in a file of
# the home.
useradd --create-home --shell /bin/bash --groups tagstation "$operator"
home=$(getent passwd "$operator" | cut -d: -f6)
runuser -u "$operator" -- env HOME="$home" sh -c 'mkdir -p ~/.config/tagstation && umask 077 && echo TAGSTATION_DB_PASSWORD=secret >~/.config/tagstation/environment'
admin_files=$(cd "$home" && find . -type f | sort)
touch "$work/before-run"

# Run once by root, then by the operator (as the service does: in /var/lib/tagstation), under a
# virtual display until the station has logged its start.
# The day file's start lines so far (0 when there is no file yet).
starts() {
  local n=0
  [ -f "$1" ] && n=$(grep -c ' start: ' "$1" || true)
  echo "${n:-0}"
}
run_station() {  # user
  local day_file
  day_file=/var/log/tagstation/tagstation-$(date +%F).log
  local before
  before=$(starts "$day_file")
  # A lock folder of its own (the single-instance guard lives in TMPDIR): a station running
  # elsewhere on this machine does not stop this one.
  local lock="$work/lock-$1"
  install -d -m 700 -o "$1" "$lock"
  (cd /var/lib/tagstation && exec runuser -u "$1" -- env -u TAGSTATION_INI DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
     TMPDIR="$lock" HOME="$(getent passwd "$1" | cut -d: -f6)" /usr/bin/tagstation) >"$work/station-$1.log" 2>&1 &
  station_pid=$!
  local i
  for i in $(seq 150); do
    [ "$(starts "$day_file")" -gt "$before" ] && break
    kill -0 "$station_pid" 2>/dev/null || break
    sleep 0.2
  done
  kill "$station_pid" 2>/dev/null || true
  wait "$station_pid" 2>/dev/null || true
  station_pid=
  [ "$(starts "$day_file")" -gt "$before" ] \
    || { cat "$work/station-$1.log" >&2; fail "the station run by $1 did not log its start in $day_file"; }
}
if command -v Xvfb >/dev/null 2>&1; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(head -n1 "$work/display")"
  run_station root
  day_file=/var/log/tagstation/tagstation-$(date +%F).log
  [ "$(stat -c %a:%G "$day_file")" = 664:tagstation ] || fail "root's log file is $(stat -c %a:%G "$day_file"), not 664:tagstation"
  run_station "$operator"
  [ "$(ls /var/log/tagstation)" = "$(basename "$day_file")" ] || fail "the operator did not write the day's file: $(ls /var/log/tagstation)"
  kill "$xvfb_pid"; wait "$xvfb_pid" 2>/dev/null || true; xvfb_pid=
else
  echo "-- Xvfb is not installed: the station's runs are left out"
fi
runuser -u "$operator" -- env -u TAGSTATION_INI HOME="$home" /usr/bin/tagstation --check >/dev/null 2>&1 || true

# ---------------------------------------------------------------- the newer build over it
echo "; the administrator's own line" >>/etc/tagstation/tagstation.ini
(cd "$work/newer" && DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" "./$(basename "$newer_deb")") \
  >"$work/upgrade.log" 2>&1 || { cat "$work/upgrade.log" >&2; fail "apt-get install of the newer package failed"; }
[ "$(dpkg-query -W -f='${Version}' tagstation)" = "$newer_version" ] || fail "the newer package did not replace the older"
[ "$(/usr/bin/tagstation --version)" = "tagstation $newer_version" ] || fail "after the upgrade tagstation --version says '$(/usr/bin/tagstation --version)'"
grep -q "the administrator's own line" /etc/tagstation/tagstation.ini || fail "the upgrade replaced /etc/tagstation/tagstation.ini"

# ---------------------------------------------------------------- purged
# A registration made offline and not yet sent: the purge keeps the journal and says where.
"$journal_entry" add /var/lib/tagstation/tagstation-journal.sqlite || fail "no journal entry could be made"
apt-get purge "${apt_opts[@]}" tagstation >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
cat "$work/purge.log"
kept=$(sed -n 's/^tagstation: kept in \(\/var\/backups\/tagstation\/[0-9-]*\) .*/\1/p' "$work/purge.log" | head -n 1)
[ -n "$kept" ] || fail "the purge does not say where it kept the journal with a waiting entry"
[ "$("$journal_entry" waiting "$kept/tagstation-journal.sqlite")" = 1 ] || fail "the kept journal in $kept lacks its waiting entry"
grep -q 'not on the server (1 waiting or in conflict)' "$work/purge.log" || fail "the purge does not say how many wait"
for f in /usr/bin/tagstation /etc/tagstation /var/lib/tagstation /var/log/tagstation /usr/share/doc/tagstation; do
  [ ! -e "$f" ] || fail "$f is left after the purge"
done
left=$(cd "$home" && find . -type f | sort)
[ "$left" = "$admin_files" ] || fail "the operator's home holds files the station made: $(comm -13 <(echo "$admin_files") <(echo "$left") | tr '\n' ' ')"
[ -z "$(find "$home" -newer "$work/before-run" -type f)" ] || fail "the station changed files in the operator's home"
log "installed, run, upgraded to $newer_version and purged: $(basename "$deb")"
