#!/usr/bin/env bash
# The Windows step of the test command. When the Windows build kit is on this machine and up to
# date: builds the Windows ZIP (tools/windows-package.sh), runs the Windows build's tests as
# .exe under Wine through CTest, and proves the unpacked ZIP under Wine (tools/windows-check.sh).
# Without the kit it prints one line and succeeds: the kit takes about an hour and three
# quarters to build (bash tools/windows-kit.sh), so the test command never builds it itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kit=$(realpath -m "${VORLUNE_WINDOWS_KIT:-/var/cache/vorlune-windows-kit}")
build=$top/build-windows

if ! bash "$top/tools/windows-kit.sh" --check 2>/dev/null; then
  echo "== Windows checks skipped: no up-to-date Windows build kit in $kit (bash tools/windows-kit.sh builds it, about 1 h 45 min)"
  exit 0
fi

echo "== Windows: cross build and ZIP"
bash "$top/tools/windows-package.sh" "$build"

echo "== Windows: tests under Wine"
source "$top/tools/windows-wine-env.sh"
display=$(mktemp -d /tmp/vorlune-wine-display.XXXXXX)
trap 'stop_wine_display; wineserver -k 2>/dev/null || true; rm -rf "$display"' EXIT
start_wine_display "$display" # Wine's own windows need a display, even for offscreen Qt
(cd "$build" && ctest --output-on-failure --timeout 900)
stop_wine_display

echo "== Windows: the ZIP under Wine"
bash "$top/tools/windows-check.sh" "$build/Vorlune-1.2.0-windows-x86_64.zip"
