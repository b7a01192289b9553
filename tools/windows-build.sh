#!/usr/bin/env bash
# Cross-builds Vorlune for 64-bit Windows with MinGW-w64 into a build folder (default
# build-windows/ at the project root), against the Windows build kit, which
# tools/windows-kit.sh builds first when it is missing (about an hour and three quarters,
# once). The build's tests run under Wine through CTest (tools/windows-wine-run.sh is the
# emulator):
#   (cd build-windows && ctest)
# Usage: tools/windows-build.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-windows}")
shift || true

bash "$top/tools/windows-kit.sh"
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/packaging/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$top/tools/windows-wine-run.sh" \
  -DCMAKE_STRIP="$(command -v x86_64-w64-mingw32-strip)" \
  "$@"
nice -n 19 cmake --build "$build" -j2
