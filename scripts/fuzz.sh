#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# in build-fuzz/ and runs each for the given number of seconds (default 60), one after another.
# Prints the executions, seconds and coverage features per target and the total executions.
# Any finding (a crash, a broken promise, a sanitizer report, a leak, a timeout) is saved under
# fuzz/findings/ and makes the script exit 1, after the other targets have had their run.
#   bash scripts/fuzz.sh [seconds] [target...]      targets: fuzz/CMakeLists.txt (default all)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-60}
shift || true
all_targets=(assembler setupini installconfig odbc pig_intake cattle_intake daycopy)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# clang and its libFuzzer and sanitizer runtimes.
missing=()
command -v clang++ >/dev/null 2>&1 || missing+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" || missing+=(libclang-rt-14-dev)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Every library the targets use is instrumented for coverage and the sanitizers.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
flags+=" -Wno-unknown-warning-option"  # the project's -Wshadow=local is GCC's
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DTAGSTATION_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

max_len() {
  case "$1" in
    odbc) echo 512 ;;
    pig_intake|cattle_intake) echo 1024 ;;
    *) echo 2048 ;;
  esac
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
# The file targets write a file (and the settings file its replacement, flushed to disk) at
# every run: in memory where the machine has it.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
mkdir -p fuzz/findings build-fuzz/logs
findings=0
total=0
printf '%-14s %12s %8s %10s %10s  %s\n' target runs seconds cov features result
for t in "${targets[@]}"; do
  # The run's own corpus grows in build-fuzz/; the saved seeds are read, never written.
  work=$root/build-fuzz/corpus/$t
  mkdir -p "$work"
  log=build-fuzz/logs/$t.log
  status=0
  "$root/build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -max_len="$(max_len "$t")" \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$root/fuzz/findings/$t-" \
    "$work" "$root/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  result=ok
  if [ "$status" -ne 0 ]; then
    findings=$((findings + 1))
    unit=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
    result="FINDING (exit $status): ${unit:-no input saved}, log $log"
  fi
  total=$((total + ${runs:-0}))
  printf '%-14s %12s %8s %10s %10s  %s\n' "$t" "${runs:-?}" "${secs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
printf '%-14s %12s\n' total "$total"
if [ "$findings" -gt 0 ]; then
  echo "$findings target(s) with findings: see fuzz/findings/ and fuzz/README.md" >&2
  exit 1
fi
