#!/usr/bin/env bash
# Fuzzes the settings reader and writers with libFuzzer for a while.
# Usage: tools/fuzz-settings.sh [seconds, default 60]
# Configures build-fuzz with clang when needed, builds fuzz_settings and runs it on a copy of
# the seed corpus inside the build folder (the committed corpus never grows). Exits non-zero
# when the fuzzer finds a crash, a leak or a broken check.
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "fuzz-settings: seconds must be a positive whole number, not '$seconds'" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"

if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^VORLUNE_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVORLUNE_FUZZ=ON
fi
cmake --build "$build" --target fuzz_settings -j2

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
rm -rf "$corpus"
mkdir -p "$corpus" "$artifacts"
cp "$root"/tests/fuzz/corpus/* "$corpus"/

echo "fuzz-settings: running fuzz_settings for ${seconds} s"
status=0
"$build/bin/fuzz_settings" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -artifact_prefix="$artifacts/" -print_final_stats=1 "$corpus" || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzz-settings: fuzz_settings failed (exit $status); the failing input is in $artifacts" >&2
fi
exit "$status"
