#!/usr/bin/env bash
# Installs what the tests need, builds, starts a private PostgreSQL cluster (the stand-in
# for the market's server, reached through QODBC), and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
bash scripts/build.sh

export QT_QPA_PLATFORM=offscreen
export LANG=C.UTF-8

pg_started=""
cleanup() {
  if [ -n "$pg_started" ]; then bash scripts/pg-cluster.sh stop || true; fi
}
trap cleanup EXIT
if [ -f scripts/pg-cluster.sh ]; then
  # Prints the variables the tests read to reach the cluster (TAGSTATION_TEST_PG_*).
  eval "$(bash scripts/pg-cluster.sh start)"
  pg_started=1
  if [ -z "${TAGSTATION_TEST_PG_CONN:-}" ]; then
    echo "The private PostgreSQL cluster did not start: the database tests cannot run on it." >&2
    exit 1
  fi
  # The driver manager reads the cluster's own odbc.ini and odbcinst.ini for this run only:
  # the data source "auc" is reached by name, as a station reaches the market's server.
  export ODBCSYSINI="$TAGSTATION_TEST_PG_ODBCSYSINI" ODBCINI="$TAGSTATION_TEST_PG_ODBCSYSINI/odbc.ini"
fi

ctest --test-dir build --output-on-failure -j2 --timeout 600
