#!/usr/bin/env bash
# Configures and builds Vorlune into a build folder (default: build/ at the project root).
# Usage: tools/lib/build.sh [BUILD_DIR] [extra cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
shift || true
cmake -S "$top" -B "$build" -G Ninja "$@"
cmake --build "$build" -j"$(nproc)"
