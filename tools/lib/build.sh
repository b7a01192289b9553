#!/usr/bin/env bash
# Configures and builds Vorlune into a build folder (default: build/ at the project root): every
# target, or with --target only NAME and what it needs.
# Usage: tools/lib/build.sh [--target NAME] [BUILD_DIR] [extra cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
targets=()
if [ "${1:-}" = --target ]; then
  targets=(--target "$2")
  shift 2
fi
build=${1:-$top/build}
shift || true
cmake -S "$top" -B "$build" -G Ninja "$@"
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
