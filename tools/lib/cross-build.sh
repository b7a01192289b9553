#!/usr/bin/env bash
# Configures and cross-builds Vorlune for 64-bit Windows with MinGW-w64 into a build folder,
# against the Windows build kit as it is (tools/windows-build.sh makes sure of the kit first):
# the "mingw" preset of CMakePresets.json (the toolchain packaging/mingw-w64-x86_64.cmake; the
# build's tests run under Wine through CTest, tools/windows-wine-run.sh being the emulator).
# Usage: tools/lib/cross-build.sh BUILD_DIR [extra cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath -m "$1")
shift

cmake -S "$top" --preset mingw -B "$build" "$@"
nice -n 19 cmake --build "$build" -j2
