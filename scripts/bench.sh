#!/usr/bin/env bash
# Runs the register-cycle benchmark: builds it, starts a private PostgreSQL cluster (the same
# one the tests use), generates the history there and in an embedded file, runs every road and
# prints the figures. Not part of the tests.
#
#   bash scripts/bench.sh [bench_cycle options]     e.g. --days 1250 --pig-cycles 200
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
export LANG=C.UTF-8

pg_started=""
cleanup() {
  if [ -n "$pg_started" ]; then bash scripts/pg-cluster.sh stop >/dev/null 2>&1 || true; fi
}
trap cleanup EXIT
eval "$(bash scripts/pg-cluster.sh start)"
pg_started=1

build/bench/bench_cycle "$@"
