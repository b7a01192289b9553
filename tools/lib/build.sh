#!/usr/bin/env bash
# Configures and builds Vorlune into a build folder (default: build/ at the project root) from a
# configure preset of CMakePresets.json (default: "default"; "sanitizer" for the
# AddressSanitizer/UBSan build): every target, or with --target only NAME and what it needs.
# Usage: tools/lib/build.sh [--preset NAME] [--target NAME] [BUILD_DIR] [extra cmake options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
preset=default
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) preset=$2; shift 2 ;;
    --target) targets=(--target "$2"); shift 2 ;;
    *) break ;;
  esac
done
build=${1:-$top/build}
shift || true
cmake -S "$top" --preset "$preset" -B "$build" "$@"
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
