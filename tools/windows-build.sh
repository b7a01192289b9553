#!/usr/bin/env bash
# Cross-builds Vorlune for 64-bit Windows with MinGW-w64 into a build folder (default
# build-windows/ at the project root), against the Windows build kit, which
# tools/windows-kit.sh makes ready first (from the prebuilt archive, or built from source when
# there is none: about an hour, once). The build's tests run under Wine
# through CTest (tools/windows-wine-run.sh is the emulator):
#   (cd build-windows && ctest)
# Usage: tools/windows-build.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-windows}")
shift || true

bash "$top/tools/windows-kit.sh"
bash "$top/tools/lib/cross-build.sh" "$build" "$@"
