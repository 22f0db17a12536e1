#!/usr/bin/env bash
# The log folder of an installed station (setgid, group tagstation) after a run as root: the
# day's file root made is group-writable (0664, whatever the umask), so the operator's station
# writes its lines into the same file; a day file the operator cannot write (as older stations
# left them, 0644) makes the operator's station write its own tagstation-DATE-USER.log
# instead of going without a file.
#
# usage: log_users.sh LOG_HELPER
# Exit status 77 (skipped) when not run as root (a user and a group are made for the test).
set -euo pipefail
helper=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the test makes a user of its own: it needs root" >&2; exit 77; }
command -v useradd >/dev/null 2>&1 || { echo "SKIP: useradd is not installed" >&2; exit 77; }

user="tslog$$"
group="tslogg$$"
work=$(mktemp -d "${TMPDIR:-/tmp}/tagstation-log.XXXXXX")
finish() {
  local rc=$?
  getent passwd "$user" >/dev/null && userdel "$user" 2>/dev/null
  getent group "$group" >/dev/null && groupdel "$group" 2>/dev/null
  rm -rf "$work"
  exit $rc
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

groupadd "$group"
useradd --system --no-create-home --shell /usr/sbin/nologin --groups "$group" "$user"
chmod 755 "$work"
cp "$helper" "$work/log_helper"
chmod 755 "$work/log_helper"
install -d -m 2775 -o root -g "$group" "$work/log"   # as the package makes /var/log/tagstation
day=$(date +%F)
file="$work/log/tagstation-$day.log"
own="$work/log/tagstation-$day-$user.log"

(umask 022 && "$work/log_helper" "$work/log") || fail "root's run wrote no log file"
[ "$(stat -c %a:%G "$file")" = "664:$group" ] || fail "root's day file is $(stat -c %a:%G "$file"), not 664:$group"
runuser -u "$user" -- sh -c "umask 022 && '$work/log_helper' '$work/log'" 2>"$work/err" \
  || fail "the operator's run wrote no log file: $(cat "$work/err")"
grep -q "start: run by $user\$" "$file" || fail "the operator's line is not in root's day file"
[ ! -e "$own" ] || fail "the operator wrote a file of its own although the day file is group-writable"

# A day file left 0644 by root: the operator's run writes a file of its own, and says so.
chmod 644 "$file"
runuser -u "$user" -- sh -c "umask 022 && '$work/log_helper' '$work/log'" 2>"$work/err" \
  || fail "the operator's run went without a log file: $(cat "$work/err")"
grep -q "start: run by $user\$" "$own" || fail "no tagstation-$day-$user.log with the operator's line"
[ "$(stat -c %a:%G "$own")" = "664:$group" ] || fail "the operator's own file is $(stat -c %a:%G "$own")"
grep -q "writing $own instead" "$work/err" || fail "the change of file is not reported: $(cat "$work/err")"
echo "root's day file takes the operator's lines; a file the operator cannot write gives way to $(basename "$own")"
