#!/usr/bin/env bash
# Configures and cross-builds Vorlune for 64-bit Windows with MinGW-w64 into a build folder,
# against the Windows build kit as it is (tools/windows-build.sh makes sure of the kit first).
# The build's tests run under Wine through CTest: tools/windows-wine-run.sh is the emulator.
# Usage: tools/lib/cross-build.sh BUILD_DIR [extra cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "$1")
shift

cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/packaging/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$top/tools/windows-wine-run.sh" \
  -DCMAKE_STRIP="$(command -v x86_64-w64-mingw32-strip)" \
  "$@"
nice -n 19 cmake --build "$build" -j2
