#!/usr/bin/env bash
# The Windows step of the test command: installs what the Windows build needs
# (tools/windows-deps.sh), makes the Windows build kit ready (tools/windows-kit.sh --no-base),
# cross-builds Vorlune with warnings as errors and zips it, runs the Windows build's tests as
# .exe under Wine through CTest, and proves the unpacked ZIP under Wine (tools/windows-check.sh:
# the CTest project tests/win32/package). Prints the wall time and the CPU time of each step;
# CTest's JUnit records are build-windows/junit-tests.xml and build-windows/wine-checks/
# wine-checks.xml.
#
# The kit is this machine's (VORLUNE_WINDOWS_KIT, default /var/cache/vorlune-windows-kit) when
# its stamps match the recipe, else the prebuilt archive (VORLUNE_WINDOWS_KIT_ARCHIVE, default
# ../shared/windows-kit/vorlune-windows-kit.tar.xz beside the project). Qt's base parts are
# never built here (that takes most of an hour): with no usable kit this step fails, and
# tools/windows-kit.sh says in one line how to get one.
# Usage: tools/windows-test.sh   (builds into build-windows/ at the project root)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-windows
source "$top/tools/lib/steps.sh"
source "$top/tools/lib/wine-env.sh"
trap 'xvfb_stop; wineserver -k 2>/dev/null || true' EXIT

deps() { bash "$top/tools/windows-deps.sh"; }
kit() { bash "$top/tools/windows-kit.sh" --no-base; }
cross_build() {
  bash "$top/tools/lib/cross-build.sh" "$build" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  bash "$top/tools/lib/cpack-zip.sh" "$build" windows-package
}
wine_tests() {
  # Wine's own windows need a display, even for offscreen Qt.
  xvfb_start
  rm -f "$build/junit-tests.xml"
  (export DISPLAY=$xvfb_display && cd "$top" &&
    ctest --preset mingw -j "$(nproc)" --output-junit "$build/junit-tests.xml")
  xvfb_stop
}
zip_check() { bash "$top/tools/windows-check.sh" "$(bash "$top/tools/lib/zip-path.sh" "$build")"; }

step "Windows: windows-deps" deps
step "Windows: build kit" kit
step "Windows: cross build (warnings as errors) and ZIP" cross_build
step "Windows: tests under Wine" wine_tests
step "Windows: the ZIP under Wine" zip_check

echo "== Windows: all checks passed; wall time of each step:"
steps_summary
