#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: the unit and process tests of a normal
# build, the ZIP package checked in a bare Debian 12 root, the same suite in an
# AddressSanitizer/UBSan build, and a fixed-seed fuzz run of the settings reader. Exits non-zero
# when anything fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash tools/install-deps.sh

echo "== build"
bash tools/build.sh "$top/build"
echo "== tests"
(cd build && ctest --output-on-failure --timeout 600)

echo "== package and bare-machine check"
bash tools/package.sh "$top/build"
bash packaging/check-bare-root.sh "$top/build/Vorlune-1.2.0-linux-x86_64.zip"

echo "== sanitizer build and tests"
bash tools/build.sh "$top/build-asan" -DVORLUNE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd build-asan && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure --timeout 900)

echo "== fuzzing the settings reader"
# A fixed seed and input count make this step give the same verdict on every machine; run
# tools/fuzz-settings.sh --seconds N for open-ended fuzzing with a new seed.
bash tools/fuzz-settings.sh --runs "${VORLUNE_FUZZ_RUNS:-200000}" --seed "${VORLUNE_FUZZ_SEED:-1}"

# The Windows ZIP and tests under Wine, when the Windows build kit is cached on this machine;
# otherwise one line says they were skipped.
bash tools/windows-test.sh

echo "== all tests passed"
