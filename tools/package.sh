#!/usr/bin/env bash
# Builds the installation ZIP (Vorlune-VERSION-linux-x86_64.zip): installs what is needed,
# builds Vorlune and has CPack assemble the installation folder (the executable, media/,
# qt.conf and _internal/ with the runtime libraries) and zip it. Prints the ZIP's path and size.
# Usage: tools/package.sh [BUILD_DIR]   (default: build/ at the project root)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")

bash "$top/tools/install-deps.sh"
bash "$top/tools/lib/build.sh" "$build"
bash "$top/tools/lib/cpack-zip.sh" "$build" package
