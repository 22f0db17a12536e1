#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests: the stand-in for the market's shared server,
# reached through QODBC and the psqlODBC driver like the real server is through FreeTDS.
#
#   eval "$(bash scripts/pg-cluster.sh start)"   # starts it; prints only `export` lines
#   bash scripts/pg-cluster.sh stop [DIR]         # stops it and removes its folder
#   bash scripts/pg-cluster.sh restart [DIR]      # stops the server and starts it again, on the same
#                                                 # port and data folder (every client connection breaks)
#
# start creates a cluster in a new temporary folder, listening on 127.0.0.1 only, on a free
# private port, with a login of its own and a random password; creates the database
# "auction" and loads db/schema_postgres.sql into it. PostgreSQL refuses to run as root, so
# under root the cluster runs as the `postgres` system user. Exported:
#   TAGSTATION_TEST_PG_CONN     a full ODBC connection string (usable as the QODBC database name)
#   TAGSTATION_TEST_PG_DIR      the cluster's folder (stop reads it)
#   TAGSTATION_TEST_PG_PORT     the port
#   TAGSTATION_TEST_PG_ODBCSYSINI  a folder with odbcinst.ini and an odbc.ini holding the data
#                               source "auc" for the same database (no login in it)
#   TAGSTATION_TEST_PG_USER, TAGSTATION_TEST_PG_PASSWORD  the login
# Every other line goes to stderr.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
schema="$here/db/schema_postgres.sql"
login=tagstation
dbname=auction

say() { echo "pg-cluster: $*" >&2; }
die() { say "$*"; exit 1; }

pg_bindir() {
    local d
    if [ -x /usr/lib/postgresql/15/bin/initdb ]; then
        echo /usr/lib/postgresql/15/bin
        return
    fi
    d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
    [ -n "$d" ] && [ -x "$d/initdb" ] || die "PostgreSQL server binaries not found (package postgresql)"
    echo "$d"
}

odbc_driver() {
    local f
    f=$(dpkg -L odbc-postgresql 2>/dev/null | grep '/psqlodbcw\.so$' | head -n 1 || true)
    [ -n "$f" ] || f=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so
    [ -f "$f" ] || die "psqlODBC driver not found (package odbc-postgresql)"
    echo "$f"
}

# Runs a command as the cluster's owner: `postgres` under root, the caller otherwise.
as_owner() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

undo_start() {
    if [ -f "$failed_dir/data/postmaster.pid" ]; then
        as_owner "$failed_bin/pg_ctl" -D "$failed_dir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$failed_dir"
}

port_in_use() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
    local bin driver dir pw port tries started
    bin=$(pg_bindir)
    driver=$(odbc_driver)
    [ -f "$schema" ] || die "schema file missing: $schema"
    if [ "$(id -u)" -eq 0 ]; then
        id postgres >/dev/null 2>&1 || die "the postgres system user does not exist (package postgresql)"
    fi

    dir=$(mktemp -d /tmp/tagstation-pg.XXXXXXXX)
    # A start that fails half-way leaves nothing behind.
    failed_dir=$dir
    failed_bin=$bin
    trap undo_start EXIT
    chmod 700 "$dir"
    mkdir "$dir/sock"
    pw=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    printf '%s\n' "$pw" >"$dir/pwfile"
    touch "$dir/tagstation-cluster"
    if [ "$(id -u)" -eq 0 ]; then
        chown -R postgres:postgres "$dir"
    fi

    # Local socket: trust (only the owner can reach the folder); TCP: password.
    as_owner "$bin/initdb" -D "$dir/data" -U "$login" --pwfile="$dir/pwfile" \
        --auth-host=scram-sha-256 --auth-local=trust -E UTF8 --no-locale >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; die "initdb failed"; }
    rm -f "$dir/pwfile"

    # A throwaway cluster: nothing waits for the disk.
    local throwaway="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    started=""
    for tries in 1 2 3 4 5 6 7 8 9 10; do
        port=$(( 20000 + ( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 40000 ) ))
        port_in_use "$port" && continue
        if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
            -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir/sock $throwaway" \
            start >/dev/null 2>&1; then
            started=1
            # restart starts the server again with the same options.
            printf '%s\n' "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir/sock $throwaway" \
                >"$dir/server-options"
            break
        fi
        say "port $port refused (try $tries), trying another"
    done
    [ -n "$started" ] || { cat "$dir/server.log" >&2 || true; die "the server did not start"; }

    as_owner "$bin/createdb" -h "$dir/sock" -p "$port" -U "$login" "$dbname" >&2
    # The schema is read by this shell and handed over on stdin, so its folder need not be
    # readable by the cluster's owner.
    as_owner "$bin/psql" -h "$dir/sock" -p "$port" -U "$login" -d "$dbname" \
        -v ON_ERROR_STOP=1 -q -X <"$schema" >&2

    local conn="Driver=$driver;Server=127.0.0.1;Port=$port;Database=$dbname;Uid=$login;Pwd=$pw"
    # The market's road for the tests: a data source named "auc" in an odbc.ini of the cluster's
    # own (the driver manager is pointed at it with ODBCSYSINI/ODBCINI for the test run only),
    # naming its driver by section as /etc/odbcinst.ini does. Like a station's data source it
    # holds no login: the station passes the user and password.
    mkdir -p "$dir/odbc"
    cat >"$dir/odbc/odbcinst.ini" <<EOF
[PostgreSQL Unicode]
Description = PostgreSQL ODBC driver (Unicode)
Driver = $driver
EOF
    cat >"$dir/odbc/odbc.ini" <<EOF
[auc]
Driver = PostgreSQL Unicode
Servername = 127.0.0.1
Port = $port
Database = $dbname
EOF
    chmod 644 "$dir/odbc/odbcinst.ini" "$dir/odbc/odbc.ini"
    say "PostgreSQL cluster in $dir on 127.0.0.1:$port, database $dbname"
    trap - EXIT
    printf 'export TAGSTATION_TEST_PG_CONN=%q\n' "$conn"
    printf 'export TAGSTATION_TEST_PG_DIR=%q\n' "$dir"
    printf 'export TAGSTATION_TEST_PG_PORT=%q\n' "$port"
    printf 'export TAGSTATION_TEST_PG_ODBCSYSINI=%q\n' "$dir/odbc"
    printf 'export TAGSTATION_TEST_PG_USER=%q\n' "$login"
    printf 'export TAGSTATION_TEST_PG_PASSWORD=%q\n' "$pw"
}

stop() {
    local dir=${1:-${TAGSTATION_TEST_PG_DIR:-}}
    [ -n "$dir" ] || die "no cluster to stop (TAGSTATION_TEST_PG_DIR is not set)"
    [ -f "$dir/tagstation-cluster" ] || die "$dir is not a cluster made by this script"
    local bin
    bin=$(pg_bindir)
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 \
            || as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    say "stopped and removed $dir"
}

restart() {
    local dir=${1:-${TAGSTATION_TEST_PG_DIR:-}}
    [ -n "$dir" ] || die "no cluster to restart (TAGSTATION_TEST_PG_DIR is not set)"
    [ -f "$dir/tagstation-cluster" ] && [ -f "$dir/server-options" ] \
        || die "$dir is not a cluster made by this script"
    local bin options
    bin=$(pg_bindir)
    options=$(cat "$dir/server-options")
    # A fast stop ends every session the way a server shutdown does ("terminating connection
    # due to administrator command").
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null 2>&1 \
        || die "the server in $dir did not stop"
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$options" start >/dev/null 2>&1 \
        || { tail -n 20 "$dir/server.log" >&2 || true; die "the server in $dir did not start again"; }
    say "restarted the server in $dir"
}

case "${1:-}" in
    start) start ;;
    stop) shift; stop "${1:-}" ;;
    restart) shift; restart "${1:-}" ;;
    *) die "usage: $0 start | stop [DIR] | restart [DIR]" ;;
esac
