#!/usr/bin/env bash
# Fuzzes the settings reader and writers with libFuzzer.
# Usage: tools/fuzz-settings.sh [--seconds N] [--runs N] [--seed N]
#   --seconds N  stop after N seconds (default 60 when --runs is not given)
#   --runs N     stop after N inputs; with a fixed --seed the run is the same on every machine,
#                which is how the test suite uses it
#   --seed N     libFuzzer's random seed (default: a new one each run)
# Configures build-fuzz with clang when needed (the "fuzz" preset of CMakePresets.json), builds
# fuzz_settings and runs it on a copy of the seed corpus inside the build folder (the committed
# corpus never grows). Exits non-zero when the fuzzer finds a crash, a leak or a broken check.
set -euo pipefail

seconds=""
runs=""
seed=""
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds|--runs|--seed)
      if [ $# -lt 2 ] || ! [[ "$2" =~ ^[0-9]+$ ]] || [ "$2" -eq 0 ]; then
        echo "fuzz-settings: $1 needs a positive whole number" >&2
        exit 2
      fi
      declare "${1#--}=$2"
      shift 2
      ;;
    *)
      echo "fuzz-settings: unknown argument '$1' (use --seconds, --runs or --seed)" >&2
      exit 2
      ;;
  esac
done
if [ -z "$seconds" ] && [ -z "$runs" ]; then
  seconds=60
fi
limits=()
[ -n "$seconds" ] && limits+=("-max_total_time=$seconds")
[ -n "$runs" ] && limits+=("-runs=$runs")
[ -n "$seed" ] && limits+=("-seed=$seed")

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"

if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^VORLUNE_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S "$root" --preset fuzz -B "$build"
fi
cmake --build "$build" --target fuzz_settings -j2

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
rm -rf "$corpus"
mkdir -p "$corpus" "$artifacts"
cp "$root"/tests/fuzz/corpus/* "$corpus"/

echo "fuzz-settings: running fuzz_settings (${limits[*]})"
status=0
"$build/bin/fuzz_settings" "${limits[@]}" -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz-settings: fuzz_settings failed (exit $status); the failing input is in $artifacts" >&2
fi
exit "$status"
