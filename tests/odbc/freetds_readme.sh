#!/usr/bin/env bash
# The README's FreeTDS set-up, checked as far as a machine without SQL Server allows: the
# freetds.conf and odbc.ini stanzas are taken from the README as printed; the driver section
# that odbc.ini names must be one the driver manager lists (odbcinst -q -d), and the FreeTDS
# driver, asked to connect through the data source, must read the stanza: its port, TDS
# version and character set show in the driver's own log. Only the host is pointed at
# 127.0.0.1, so the attempt ends at once (nothing listens on the stanza's port there).
#   freetds_readme.sh README.md
set -euo pipefail
readme=$1
command -v odbcinst >/dev/null && command -v isql >/dev/null || { echo "unixODBC tools missing"; exit 77; }

# The machine's own driver list, whatever data sources the rest of the test run points at.
unset ODBCSYSINI ODBCINI
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The indented block that follows the line starting with the given text.
block() {
    awk -v head="$1" '
        index($0, head) == 1 { grab = 1; started = 0; next }
        grab && /^    / { started = 1; sub(/^    /, ""); print; next }
        grab && started && !/^    / { exit }
    ' "$readme"
}

block '`/etc/freetds/freetds.conf`' >"$work/freetds.conf"
block '`/etc/odbc.ini`' >"$work/odbc.ini"
[ -s "$work/freetds.conf" ] || { echo "FAIL: no freetds.conf block in $readme"; exit 1; }
[ -s "$work/odbc.ini" ] || { echo "FAIL: no odbc.ini block in $readme"; exit 1; }

driver=$(sed -n 's/^Driver *= *//p' "$work/odbc.ini" | head -n 1)
dsn=$(sed -n 's/^\[\(.*\)\]$/\1/p' "$work/odbc.ini" | head -n 1)
server=$(sed -n 's/^Servername *= *//p' "$work/odbc.ini" | head -n 1)
[ "$dsn" = auc ] || { echo "FAIL: the README's data source is '$dsn', not auc"; exit 1; }
if ! odbcinst -q -d | grep -qx "\[$driver\]"; then
    echo "FAIL: the README's odbc.ini names driver [$driver], but odbcinst -q -d lists:"
    odbcinst -q -d
    exit 1
fi
grep -qx "\[$server\]" "$work/freetds.conf" || { echo "FAIL: freetds.conf has no [$server] for Servername"; exit 1; }

port=$(sed -n 's/^ *port *= *//p' "$work/freetds.conf")
tds=$(sed -n 's/^ *tds version *= *//p' "$work/freetds.conf")
charset=$(sed -n 's/^ *client charset *= *//p' "$work/freetds.conf")
[ -n "$port" ] && [ -n "$tds" ] && [ -n "$charset" ] \
    || { echo "FAIL: the stanza lacks port, tds version or client charset"; cat "$work/freetds.conf"; exit 1; }
sed -i 's/^\( *host *= *\).*/\1127.0.0.1/' "$work/freetds.conf"

# The machine's own driver list, with the README's data source beside it, for this run only.
cp /etc/odbcinst.ini "$work/odbcinst.ini"
ODBCSYSINI=$work ODBCINI=$work/odbc.ini FREETDSCONF=$work/freetds.conf TDSDUMP=$work/tds.log \
    timeout 60 isql -v "$dsn" nobody nothing </dev/null >"$work/isql.out" 2>&1 || true
log=$work/tds.log
[ -s "$log" ] || { echo "FAIL: the FreeTDS driver wrote no log"; cat "$work/isql.out"; exit 1; }
ok=1
grep -q "Connecting to 127.0.0.1 port $port" "$log" || { echo "FAIL: port $port not read from the stanza"; ok=0; }
grep -q "protocol version $tds" "$log" || { echo "FAIL: tds version $tds not read from the stanza"; ok=0; }
grep -qi "client charset \"$charset\"" "$log" || { echo "FAIL: client charset $charset not read from the stanza"; ok=0; }
if [ $ok = 0 ]; then
    grep -E 'Connecting|charset' "$log" || true
    exit 1
fi
echo "README FreeTDS set-up: driver [$driver] listed; stanza [$server] read (port $port, TDS $tds, $charset)"
