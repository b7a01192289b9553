#!/usr/bin/env bash
# Builds the Windows installation ZIP, Vorlune-VERSION-windows-x86_64.zip (VERSION: project() in
# CMakeLists.txt): the Windows build kit first when it is missing (tools/windows-kit.sh: from the
# prebuilt archive, else built from source, about an hour, once), then the cross build
# (tools/windows-build.sh), then CPack assembles the installation folder (Vorlune.exe, media/,
# _internal/ with the program library, Qt, FFmpeg and the MinGW runtime) and zips it. Prints
# the ZIP's path, size and file count.
# Usage: tools/windows-package.sh [BUILD_DIR] [extra cmake options...]
#        (default: build-windows/ at the project root)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-windows}")
shift || true

bash "$top/tools/windows-build.sh" "$build" "$@"
bash "$top/tools/lib/cpack-zip.sh" "$build" windows-package
