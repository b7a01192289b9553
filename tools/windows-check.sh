#!/usr/bin/env bash
# Proves the Windows ZIP under Wine, as a user would meet it: unpacked into fresh folders and
# started with plain `wine` (no DLL path, no plugin path from the build machine). The checks are
# the CTest tests of tests/win32/package (label wine; the fixture wine_unpack unpacks the ZIP,
# wine_prefix makes the Wine prefix), run one at a time, as they share the prefix:
#
#  1. layout: one top folder holding only Vorlune.exe, its console twin Vorlune.com, media/ and
#     _internal/, named for the build's version; what Windows reads from the starters
#     (subsystems, manifest, version resource, imports: tests/win32/check_executables.py)
#  2. `Vorlune.exe --self-test --report check.json`: exit 0, "passed" and "frozen" true
#  3. media/veggshow.mp4 removed: exit 1; _internal renamed: no start, no pass (exit not 0)
#  4. --help, a bad option and an unwritable state folder: their texts and exit codes 0, 2, 3
#  5. the show on an Xvfb with openbox: the window fills the display, a screenshot is taken,
#     LOCALAPPDATA\Vorlune\settings.json holds the pinned bytes (CR LF), F6 saves the settings
#     through a temporary settings.RANDOM.tmp and a rename, Esc ends the show with exit 0
#  6. an installation folder whose path holds a non-ASCII letter passes the self-test
#  7. without Media Foundation (WINEDLLOVERRIDES disables mf, mfplat and mfreadwrite, as on
#     Windows N): the self-test passes; with the Windows kit's FFmpeg plugin in place of the
#     package's, the plugin cannot load and the self-test fails with its report, no crash
#  8. the restricted DLL search: with libwinpthread-1.dll gone from _internal and copies of it on
#     PATH and in the working folder, the starter loads neither, names the missing DLL, exit 1
#  9. the console twin: a batch file run by `wine cmd /c` types `Vorlune --self-test` and
#     `Vorlune.com ...` and echoes %ERRORLEVEL% after each: the codes 0, 1 and 2
# 10. the end of the session (`wineboot --end-session`, which sends WM_QUERYENDSESSION and
#     WM_ENDSESSION as Windows does at a logoff): the show writes its last heartbeat, phase
#     "CLOSED", and lets go of its lock
# 11. an installation folder deeper than 260 characters passes the self-test
# 12. scaling: in a Wine prefix of the check's own at 150 % (LogPixels 144) the show fills the
#     1920x1080 display and is as sharp as at 96 (a measure of fine detail in both screenshots)
# 13. packaging/vorlune-task.xml, the Task Scheduler task of WINDOWS.md: Wine's schtasks imports
#     it and keeps its settings (no time limit, no battery condition, normal priority)
# 14. an editor's export: a ProRes 4444 .mov (10-bit 4:4:4) of one colour in place of the
#     show's video plays full screen in that colour
#
# Configures the check project into BUILD_DIR/wine-checks beside the ZIP, runs it with CTest
# and prints each check's PASS or FAIL lines and time (--output-on-failure), the figures (the
# self-test's wall time, the ZIP's size and file count) and CTest's summary; writes the JUnit
# file wine-checks.xml there. Exits 1 when any check failed. The screenshots are saved beside the
# ZIP (windows-show-screenshot.png, windows-show-screenshot-144dpi.png).
#
# One check alone, with the fixtures it needs (ctest runs them first):
#   ctest --test-dir build-windows/wine-checks -R wine_show --output-on-failure
# Usage: tools/windows-check.sh [ZIP] [CTEST OPTIONS...]
#        (default: the ZIP of build-windows/, named from its CPackConfig.cmake)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
  zip=$(realpath -m "$1")
  shift
else
  zip=$(bash "$top/tools/lib/zip-path.sh" "$top/build-windows") || exit 1
fi
if [ ! -f "$zip" ]; then
  echo "windows-check: no ZIP at $zip (bash tools/windows-package.sh builds it)" >&2
  exit 1
fi
checks=$(dirname "$zip")/wine-checks
# The version its executables must carry: the build's, when the ZIP lies in its build folder.
version=""
if [ -f "$(dirname "$zip")/CPackConfig.cmake" ]; then
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$(dirname "$zip")/CPackConfig.cmake")
fi
cmake -S "$top/tests/win32/package" -B "$checks" -DVORLUNE_ZIP="$zip" \
  -DVORLUNE_VERSION="$version" >"$checks.configure.log" 2>&1 || {
  cat "$checks.configure.log" >&2
  echo "windows-check: cannot configure the checks in $checks" >&2
  exit 1
}
# -V for every check's PASS lines, in the order they ran; the JUnit file keeps each one's output.
ctest --test-dir "$checks" -V --output-junit "$checks/wine-checks.xml" "$@" 2>&1 |
  tee "$checks/ctest.log" |
  grep --line-buffered -E '^[0-9]+: (PASS|FAIL|SKIP) |^ *[0-9]+/[0-9]+ Test|tests passed|tests failed|^The following|^[[:space:]]+[0-9]+ - |Total Test time|^Label Time|^wine '
code=${PIPESTATUS[0]}
echo "windows-check: ZIP $(stat -c %s "$zip") bytes ($(du -h "$zip" | cut -f1)), $(unzip -Z1 "$zip" | grep -vc '/$') files; JUnit: $checks/wine-checks.xml"
if [ "$code" -ne 0 ]; then
  echo "windows-check: checks failed (ctest exit code $code); one again: ctest --test-dir $checks -R NAME --output-on-failure"
  exit 1
fi
echo "windows-check: all checks passed"
