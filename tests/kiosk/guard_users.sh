#!/usr/bin/env bash
# The single-instance guard across users, the way a kiosk meets it: a station started by root
# by mistake and killed (SIGKILL: nothing cleaned up) never keeps the operator's station from
# starting; a running station is refused whoever runs it, and the refusal names the process
# that holds the guard and its user. The guard helper takes the guard as the station does, in
# a temporary folder shared like /tmp (world-writable, sticky).
#
# usage: guard_users.sh GUARD_HELPER
# Exit status 77 (skipped) when not run as root (a second user is made for the test).
set -euo pipefail
helper=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the test makes a user of its own: it needs root" >&2; exit 77; }
for tool in useradd setpriv; do
  command -v $tool >/dev/null 2>&1 || { echo "SKIP: $tool is not installed" >&2; exit 77; }
done

user="tsguard$$"
work=$(mktemp -d "${TMPDIR:-/tmp}/tagstation-guard.XXXXXX")
pids=()
finish() {
  local rc=$?
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  getent passwd "$user" >/dev/null && userdel "$user" 2>/dev/null
  rm -rf "$work"
  exit $rc
}
trap finish EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
chmod 755 "$work"
mkdir -m 1777 "$work/tmp"
cp "$helper" "$work/tagstation"
chmod 755 "$work/tagstation"

# The command line that runs as USER with the shared temporary folder, in $as (setpriv runs the
# program itself: its process id is the holder's).
as_user() {
  as=(env TMPDIR="$work/tmp")
  [ "$1" = root ] || as=(setpriv --reuid="$(id -u "$1")" --regid="$(id -g "$1")" --init-groups "${as[@]}")
}
# Starts a holder as USER; sets $holder to its process id once it holds the guard.
start_holder() {
  local fifo="$work/in-$1" out="$work/out-$1"
  rm -f "$fifo"
  mkfifo -m 666 "$fifo"
  as_user "$1"
  (exec "${as[@]}" "$work/tagstation") <"$fifo" >"$out" 2>&1 &
  holder=$!
  pids+=("$holder")
  exec {keep}>"$fifo"  # its input stays open: it holds the guard until killed
  for _ in $(seq 100); do grep -q . "$out" 2>/dev/null && break; sleep 0.1; done
  [ "$(head -n1 "$out")" = holding ] || fail "$1 did not take the guard: $(cat "$out")"
}
# A start as USER that finds the guard held: "running" and the holder's process and user.
expect_refused() {  # USER PID HOLDER_USER
  local out rc=0
  as_user "$1"
  out=$("${as[@]}" "$work/tagstation" </dev/null 2>&1) || rc=$?
  [ $rc -eq 3 ] || fail "$1 was not refused (exit status $rc): $out"
  [ "$out" = "running
holder $2 $3" ] || fail "$1's refusal does not name process $2 of $3: $out"
}
expect_started() {  # USER
  local out
  as_user "$1"
  out=$("${as[@]}" "$work/tagstation" </dev/null 2>&1) || fail "$1 could not start: $out"
  [ "$out" = holding ] || fail "$1 did not take the guard: $out"
}

# root's station runs: the operator's start is refused, naming root's process.
start_holder root
root_holder=$holder
expect_refused "$user" "$root_holder" root
# root's station is killed: the operator's station starts, and holds the guard against root.
kill -9 "$root_holder"
wait "$root_holder" 2>/dev/null || true
[ -e "$work/tmp/tagstation.lock" ] || fail "the killed holder's lock file is gone: the test proves nothing"
start_holder "$user"
user_holder=$holder
expect_refused root "$user_holder" "$user"
# And the other way round: the operator's station killed, root's starts.
kill -9 "$user_holder"
wait "$user_holder" 2>/dev/null || true
expect_started root
echo "a killed holder of either user never blocks the next start; a live one is named"
