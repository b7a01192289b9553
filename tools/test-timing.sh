#!/usr/bin/env bash
# Times the Linux test suite of a built folder held to a few processors (taskset): first one
# serial run as the suite ran before it ran in parallel (`ctest --timeout 600`), then RUNS runs
# as tools/test.sh makes them (the "default" test preset, `ctest -j JOBS`), optionally each
# beside HOGS busy loops held to the same processors. Prints each run's wall time, its failed
# tests (from CTest's JUnit record) and the ratio of the parallel runs' wall time to the
# serial one's; exits 1 when any run had a failure. The parallel runs take the "default" test
# preset's options with --test-dir (ctest --preset runs in the preset's own folder). The runs'
# records stay in BUILD_DIR/timing/ (serial.xml, parallel-N.xml or parallel-hogsH-N.xml, and
# CTest's output *.log).
#
# Usage: tools/test-timing.sh [--cpus LIST] [--jobs N] [--runs N] [--hogs N] [--no-serial]
#                             [BUILD_DIR]
#   --cpus LIST  the processors, as taskset takes them (default 0,1)
#   --jobs N     ctest -j of the parallel runs (default: the number of processors in LIST)
#   --runs N     parallel runs (default 1)
#   --hogs N     busy loops beside each parallel run (default 0)
#   --no-serial  only the parallel runs
#   BUILD_DIR    default build/ at the project root (built: tools/lib/build.sh)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cpus=0,1
jobs=""
runs=1
hogs=0
serial=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --hogs) hogs=$2; shift 2 ;;
    --no-serial) serial=no; shift ;;
    -*) echo "test-timing: unknown option '$1'" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=$(realpath -m "${1:-$top/build}")
[ -f "$build/CTestTestfile.cmake" ] || {
  echo "test-timing: $build is not a built folder (bash tools/lib/build.sh $build)" >&2
  exit 2
}
count=$(taskset -c "$cpus" nproc)
jobs=${jobs:-$count}
out=$build/timing
mkdir -p "$out"

hog_pids=()
stop_hogs() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null; done
  hog_pids=()
}
trap stop_hogs EXIT

failed=0
serial_seconds=0
# timed NAME COMMAND...: runs it, sets seconds to its wall time and prints its failed tests
seconds=0
timed() {
  local name=$1 start code=0
  shift
  start=$(date +%s.%N)
  "$@" >"$out/$name.log" 2>&1 || code=$?
  seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }')
  python3 "$top/tools/lib/junit-summary.py" "$name" "$out/$name.xml" |
    grep -E "^$name: (FAILED|[0-9]+ tests)|^    " | sed 's/^/test-timing: /'
  [ "$code" -eq 0 ] || failed=1
}

echo "test-timing: $build on processors $cpus ($count), parallel runs with -j $jobs, $hogs busy loops beside them"
if [ "$serial" = yes ]; then
  timed serial taskset -c "$cpus" ctest --test-dir "$build" --timeout 600 \
    --output-junit "$out/serial.xml"
  serial_seconds=$seconds
  echo "test-timing: serial: $serial_seconds s"
fi
name=parallel
[ "$hogs" -eq 0 ] || name=parallel-hogs$hogs
for ((run = 1; run <= runs; run++)); do
  for ((i = 0; i < hogs; i++)); do
    taskset -c "$cpus" bash -c 'while :; do :; done' &
    hog_pids+=($!)
  done
  timed "$name-$run" taskset -c "$cpus" ctest --test-dir "$build" --output-on-failure \
    --timeout 600 --no-tests=error -j "$jobs" --output-junit "$out/$name-$run.xml"
  stop_hogs
  line="test-timing: $name run $run: $seconds s"
  if [ "$serial" = yes ] && [ "$serial_seconds" -gt 0 ]; then
    line="$line ($(awk -v p="$seconds" -v s="$serial_seconds" 'BEGIN { printf "%.0f", 100 * p / s }') % of the serial run's)"
  fi
  echo "$line"
done
exit "$failed"
