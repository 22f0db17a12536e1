#!/usr/bin/env bash
# The Debian package, as the market's IT person uses it: built by CPack from the build tree,
# installed with apt-get, the installed station answering --version and --check's first steps,
# then purged. Nothing stays installed: the package, anything apt-get pulled in for it, its
# files in /etc and /var, and its group when this run made it.
#
# usage: package_test.sh BUILD_DIR
# Exit status 77 (skipped) when not run as root, without apt-get/cpack/dpkg-shlibdeps, or when
# the station is installed on this machine for real.
set -euo pipefail
build=$(cd "$1" && pwd)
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

work=$(mktemp -d "${TMPDIR:-/tmp}/tagstation-package.XXXXXX")
chmod 755 "$work"
group_existed=""
getent group tagstation >/dev/null && group_existed=1
dpkg-query -W -f='${Package}\n' | sort >"$work/before"
apt_opts=(-y -q -o DPkg::Lock::Timeout=300)

finish() {
  local rc=$?
  export DEBIAN_FRONTEND=noninteractive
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
  [ -n "$group_existed" ] || { getent group tagstation >/dev/null && groupdel tagstation; } || true
  rm -rf "$work"
  exit $rc
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The package, from the build tree.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work") >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/tagstation_*_amd64.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no tagstation_<version>_amd64.deb in $work"
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libqt6serialport6 libqt6sql6-odbc tdsodbc fonts-nanum; do
  grep -q "$need" <<<"$depends" || fail "the package does not depend on $need: $depends"
done
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/tagstation ./usr/bin/ctlsim ./usr/bin/mkdemodb ./usr/share/tagstation/schema_sqlite.sql \
         ./usr/share/tagstation/schema_postgres.sql ./usr/share/tagstation/examples/tagstation.ini \
         ./usr/share/tagstation/examples/Setup.ini ./usr/share/applications/tagstation.desktop \
         ./usr/share/icons/hicolor/scalable/apps/tagstation.svg ./usr/lib/systemd/user/tagstation.service; do
  grep -q " $f\$" <<<"$contents" || fail "$f is not in the package"
done

# Installed the way the README says.
(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install "${apt_opts[@]}" "./$(basename "$deb")") \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }

version=$(/usr/bin/tagstation --version)
[ "$version" = "tagstation $(dpkg-deb -f "$deb" Version)" ] || fail "tagstation --version says '$version'"
[ -f /etc/tagstation/tagstation.ini ] || fail "no /etc/tagstation/tagstation.ini after the installation"
[ "$(stat -c %G /var/lib/tagstation)" = tagstation ] || fail "/var/lib/tagstation does not belong to the group tagstation"

# The installed station finds /etc/tagstation/tagstation.ini from any folder and works in
# /var/lib/tagstation; no Setup.ini there yet, and no database server: both named.
check=$(cd "$work" && env -u TAGSTATION_INI -u ODBCINI -u ODBCSYSINI /usr/bin/tagstation --check 2>/dev/null) && fail "--check passed without a database"
grep -q '^OK 설치 파일: /etc/tagstation/tagstation.ini' <<<"$check" || fail "--check did not read /etc/tagstation/tagstation.ini: $check"
grep -q '^OK 작업 폴더: /var/lib/tagstation' <<<"$check" || fail "--check does not work in /var/lib/tagstation: $check"
grep -q '^실패 데이터베이스 연결' <<<"$check" || fail "--check did not name the failed database connection: $check"

apt-get purge "${apt_opts[@]}" tagstation >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
[ ! -e /usr/bin/tagstation ] || fail "/usr/bin/tagstation is left after the purge"
[ ! -e /etc/tagstation ] && [ ! -e /var/lib/tagstation ] || fail "/etc/tagstation or /var/lib/tagstation is left after the purge"
echo "installed, checked and purged: $(basename "$deb") ($version)"
