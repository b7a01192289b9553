#!/usr/bin/env bash
# Proves the Windows ZIP under Wine, as a user would meet it: unpacked into fresh folders and
# started with plain `wine` (no DLL path, no plugin path from the build machine).
#
#  1. layout: one top folder holding only Vorlune.exe, media/ and _internal/; what Windows reads
#     from Vorlune.exe (GUI subsystem, version resource, imports: tests/windows)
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
#
# Prints one PASS or FAIL line per check and the figures (self-test wall time, ZIP size and
# file count); exits 1 when any check failed. The screenshot is saved beside the ZIP
# (windows-show-screenshot.png).
# Usage: tools/windows-check.sh [ZIP]   (default: build-windows/Vorlune-1.2.0-windows-x86_64.zip)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
zip=$(realpath -m "${1:-$top/build-windows/Vorlune-1.2.0-windows-x86_64.zip}")
name=$(basename "$zip" .zip)
python=/usr/bin/python3
if [ ! -f "$zip" ]; then
  echo "windows-check: no ZIP at $zip (bash tools/windows-package.sh builds it)" >&2
  exit 1
fi
# Nothing of the build machine's Windows build may help the package.
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM QT_MEDIA_BACKEND
source "$top/tools/lib/wine-env.sh"

work=$(mktemp -d /tmp/vorlune-wine-check.XXXXXX)
failures=0
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wineserver -k 2>/dev/null
  xvfb_stop
  rm -rf "$work"
}
trap cleanup EXIT

pass() { echo "PASS $*"; }
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
# unpack FOLDER: the ZIP unpacked into a new folder; prints the installation folder
unpack() {
  mkdir -p "$1" && unzip -q "$zip" -d "$1" && echo "$1/$name"
}
# json_is FILE KEY VALUE: the report's KEY holds VALUE (a JSON literal)
json_is() {
  "$python" - "$@" <<'EOF'
import json, sys
path, key, value = sys.argv[1:4]
try:
    report = json.load(open(path, encoding="utf-8"))
except (OSError, ValueError) as error:
    sys.exit(f"{path}: {error}")
sys.exit(0 if report.get(key) == json.loads(value) else f"{key} is {report.get(key)!r}")
EOF
}

# The display of this check: for the show, and for Wine's own windows.
xvfb_start || exit 1
export DISPLAY=$xvfb_display
wine_prefix_ready

# 1. Layout and executables.
fresh=$(unpack "$work/fresh")
top_entries=$(cd "$work/fresh" && ls -A)
entries=$(cd "$fresh" && ls -A | tr '\n' ' ')
file_count=$(unzip -Z1 "$zip" | grep -vc '/$')
if [ "$top_entries" = "$name" ] && [ "$entries" = "Vorlune.exe _internal media " ]; then
  pass "layout: $name/ holds Vorlune.exe, _internal/, media/ ($file_count files in the ZIP)"
else
  fail "layout: top '$top_entries', installation folder '$entries'"
fi
if "$python" "$top/tests/windows/check_executables.py" --starter "$fresh/Vorlune.exe" \
  --program "$fresh/_internal/Vorlune.dll" \
  --plugin "$fresh/_internal/plugins/multimedia/ffmpegmediaplugin.dll" >"$work/pe.txt" 2>&1; then
  pass "Vorlune.exe: GUI subsystem, version resource, imports Windows only; Vorlune.dll: entry; FFmpeg plugin: no Media Foundation import"
else
  fail "executables: $(cat "$work/pe.txt")"
fi

# 2. The self-test of the fresh copy.
start=$(date +%s%N)
(cd "$work" && wine "$fresh/Vorlune.exe" --self-test --report check.json >"$work/self.out" 2>&1)
code=$?
seconds=$(awk -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%.1f", ns / 1e9 }')
if [ $code -eq 0 ] && json_is "$work/check.json" passed true && json_is "$work/check.json" frozen true; then
  pass "self-test: exit 0, passed and frozen true (wall time ${seconds} s under Wine)"
else
  fail "self-test: exit $code; $(tail -5 "$work/self.out")"
fi

# 3. A package without its video, and one without _internal.
novideo=$(unpack "$work/novideo")
rm "$novideo/media/veggshow.mp4"
(cd "$work" && wine "$novideo/Vorlune.exe" --self-test --report novideo.json >/dev/null 2>&1)
code=$?
if [ $code -eq 1 ] && json_is "$work/novideo.json" errors '["Missing bundled video"]'; then
  pass "without media/veggshow.mp4: exit 1, \"Missing bundled video\""
else
  fail "without media/veggshow.mp4: exit $code"
fi
nointernal=$(unpack "$work/nointernal")
mv "$nointernal/_internal" "$nointernal/_internal.renamed"
(cd "$work" && wine "$nointernal/Vorlune.exe" --self-test --report nointernal.json \
  >"$work/nointernal.out" 2>&1)
code=$?
if [ $code -ne 0 ] && ! json_is "$work/nointernal.json" passed true 2>/dev/null &&
   grep -q '_internal\\Vorlune.dll' "$work/nointernal.out"; then
  pass "with _internal renamed: exit $code, no report; stderr: $(head -c 300 "$work/nointernal.out")"
else
  fail "with _internal renamed: exit $code; $(head -c 300 "$work/nointernal.out")"
fi

# 4. Help, usage errors and an unwritable state folder reach the caller.
wine "$fresh/Vorlune.exe" --help >"$work/help.out" 2>"$work/help.err"
code=$?
if [ $code -eq 0 ] && grep -q '^usage: Vorlune \[-h\] \[--self-test\] \[--report REPORT\] \[--windowed\]' \
   "$work/help.out"; then
  pass "--help: exit 0, usage on standard output"
else
  fail "--help: exit $code; $(cat "$work/help.out" "$work/help.err" | head -5)"
fi
wine "$fresh/Vorlune.exe" --bogus >"$work/bogus.out" 2>"$work/bogus.err"
code=$?
if [ $code -eq 2 ] && grep -q 'error: unrecognized arguments: --bogus' "$work/bogus.err"; then
  pass "--bogus: exit 2, $(tail -1 "$work/bogus.err" | tr -d '\r')"
else
  fail "--bogus: exit $code; $(cat "$work/bogus.out" "$work/bogus.err" | head -5)"
fi
local_app_data=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
local_unix=$(winepath -u "$local_app_data" 2>/dev/null)
state="$local_unix/Vorlune"
rm -rf "$state"
mkdir -p "$local_unix" && echo "not a folder" >"$state"
wine "$fresh/Vorlune.exe" >"$work/state.out" 2>"$work/state.err"
code=$?
if [ $code -eq 3 ] && grep -q 'Vorlune: cannot create state folder .*\\Vorlune' "$work/state.err"; then
  pass "state folder blocked by a file: exit 3, $(tr -d '\r' <"$work/state.err" | head -1)"
else
  fail "state folder blocked by a file: exit $code; $(head -3 "$work/state.err")"
fi
rm -f "$state"

# 5. The show on the Xvfb display.
(cd "$work" && exec wine "$fresh/Vorlune.exe" >"$work/show.out" 2>&1) &
show=$!
pids+=("$show")
window=$(xdotool search --sync --onlyvisible --name '^Halloween' 2>/dev/null | head -1)
geometry=""
for _ in $(seq 50); do
  geometry=$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/.*Geometry: //p')
  [ "$geometry" = 1920x1080 ] && break
  sleep 0.2
done
if [ -n "$window" ] && [ "$geometry" = 1920x1080 ]; then
  pass "the show window fills the 1920x1080 display ($(xdotool getwindowname "$window"))"
else
  fail "the show window: '$window', geometry '$geometry'"
fi
"$python" - "$state/settings.json" <<'EOF'
import sys
expected = ('{\n  "video_file": "media/veggshow.mp4",\n  "screen_index": null,\n  "playlist": [],\n'
            '  "mode": "precomposed",\n  "ghost_file": "../Production/Spokelse-vegg-runway-v1/'
            'Tre-skremmende-spokelser-runway-v4/tre-skremmende-spokelser-runway-v4.mp4",\n'
            '  "ghost_gap_seconds": 10,\n  "playback_rate": 1.0,\n  "ghost_entries_seconds": [\n'
            '    10,\n    30,\n    50\n  ],\n'
            '  "show_title": "Godkjent original fra 30. oktober"\n}').replace("\n", "\r\n")
sys.exit(0 if open(sys.argv[1], "rb").read() == expected.encode() else 1)
EOF
if [ $? -eq 0 ]; then
  pass "$local_app_data\\Vorlune\\settings.json holds the pinned bytes with CR LF line endings"
else
  fail "$local_app_data\\Vorlune\\settings.json: $(od -c "$state/settings.json" | head -3)"
fi
sleep 5
screenshot="$(dirname "$zip")/windows-show-screenshot.png"
ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY" \
  -frames:v 1 "$screenshot"
# The picture is the show, not a black or uniform screen: the spread of its grey levels.
spread=$(ffmpeg -hide_banner -loglevel error -i "$screenshot" -vf scale=192:108 -pix_fmt gray \
  -f rawvideo - | "$python" -c '
import statistics, sys
pixels = sys.stdin.buffer.read()
print(f"{statistics.pstdev(pixels):.1f} {max(pixels)}")')
if [ "${spread%% *}" != "" ] && awk -v s="${spread%% *}" 'BEGIN { exit !(s > 8) }'; then
  pass "screenshot $screenshot: grey-level spread ${spread%% *}, brightest ${spread##* }"
else
  fail "screenshot $screenshot: a uniform picture (spread '${spread}')"
fi

inotifywait -q -m -e create,moved_from,moved_to --format '%e %f' "$state" >"$work/events" 2>/dev/null &
pids+=($!)
sleep 1
xdotool windowactivate --sync "$window" key F6 2>/dev/null
for _ in $(seq 50); do
  grep -q 'MOVED_TO settings.json' "$work/events" && break
  sleep 0.2
done
events=$(tr '\n' ',' <"$work/events")
"$python" - "$state/settings.json" <<'EOF'
import sys
expected = ('{\n  "video_file": "media/veggshow.mp4",\n  "screen_index": 0,\n  "playlist": [],\n'
            '  "mode": "precomposed",\n  "ghost_file": "../Production/Spokelse-vegg-runway-v1/'
            'Tre-skremmende-spokelser-runway-v4/tre-skremmende-spokelser-runway-v4.mp4",\n'
            '  "ghost_gap_seconds": 10,\n  "playback_rate": 1.0,\n  "ghost_entries_seconds": [\n'
            '    10.0,\n    30.0,\n    50.0\n  ],\n'
            '  "show_title": "Godkjent original fra 30. oktober"\n}\n').replace("\n", "\r\n")
sys.exit(0 if open(sys.argv[1], "rb").read() == expected.encode() else 1)
EOF
saved=$?
# The temporary file is settings.RANDOM.tmp, a name of its own for each writer.
temporary='settings\.[A-Za-z0-9]+\.tmp'
left=$(find "$state" -name 'settings*.tmp' | wc -l)
if [ $saved -eq 0 ] &&
   [[ "$events" =~ CREATE\ ($temporary),.*MOVED_FROM\ ($temporary),MOVED_TO\ settings\.json, ]] &&
   [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ] && [ "$left" -eq 0 ]; then
  pass "F6: ${BASH_REMATCH[1]} written and renamed over settings.json ($events)"
else
  fail "F6: saved form $saved, events '$events', temporary files left: $left"
fi

for _ in $(seq 10); do
  kill -0 "$show" 2>/dev/null || break
  xdotool search --onlyvisible --name '^Halloween' windowactivate --sync key Escape 2>/dev/null
  sleep 1
done
if kill -0 "$show" 2>/dev/null; then
  fail "Esc: the show is still running"
else
  wait "$show"
  code=$?
  if [ $code -eq 0 ]; then pass "Esc ends the show with exit 0"; else fail "Esc: exit $code"; fi
fi

# 6. An installation folder whose path holds a non-ASCII letter.
spooky=$(unpack "$work/sp$(printf '\xc3\xb8')k")
(cd "$work" && wine "$spooky/Vorlune.exe" --self-test --report spooky.json >"$work/spooky.out" 2>&1)
code=$?
if [ $code -eq 0 ] && json_is "$work/spooky.json" passed true; then
  pass "self-test in $(winepath -w "$spooky" 2>/dev/null): exit 0, passed"
else
  fail "self-test in $(winepath -w "$spooky" 2>/dev/null): exit $code, errors $("$python" -c '
import json, sys
try: print(json.load(open(sys.argv[1], encoding="utf-8"))["errors"])
except Exception as error: print(error)' "$work/spooky.json")"
fi

# 7. Without Media Foundation.
no_media_foundation="mscoree,mshtml,mf,mfplat,mfreadwrite="
(cd "$work" && WINEDLLOVERRIDES=$no_media_foundation wine "$fresh/Vorlune.exe" --self-test \
  --report nomf.json >"$work/nomf.out" 2>&1)
code=$?
if [ $code -eq 0 ] && json_is "$work/nomf.json" passed true; then
  pass "without Media Foundation (mf, mfplat, mfreadwrite disabled): self-test exit 0, passed"
else
  fail "without Media Foundation: exit $code; $(tail -5 "$work/nomf.out")"
fi
kit_plugin=$(realpath -m "${VORLUNE_WINDOWS_KIT:-/var/cache/vorlune-windows-kit}")/sysroot/plugins/multimedia/ffmpegmediaplugin.dll
if [ -f "$kit_plugin" ]; then
  kitted=$(unpack "$work/kitplugin")
  cp "$kit_plugin" "$kitted/_internal/plugins/multimedia/ffmpegmediaplugin.dll"
  (cd "$work" && WINEDLLOVERRIDES=$no_media_foundation wine "$kitted/Vorlune.exe" --self-test \
    --report kitplugin.json >"$work/kitplugin.out" 2>&1)
  code=$?
  error=$("$python" -c '
import json, sys
try: print(json.load(open(sys.argv[1], encoding="utf-8"))["errors"][0])
except Exception as problem: print(problem)' "$work/kitplugin.json")
  if [ $code -eq 1 ] && [[ "$error" == "Multimedia backend failed to load: "* ]]; then
    pass "the kit's plugin without Media Foundation: exit 1, \"${error:0:160}...\""
  else
    fail "the kit's plugin without Media Foundation: exit $code, $error; $(tail -3 "$work/kitplugin.out")"
  fi
else
  echo "SKIP the kit's plugin without Media Foundation: no $kit_plugin"
fi

echo "windows-check: ZIP $(stat -c %s "$zip") bytes ($(du -h "$zip" | cut -f1)), $file_count files"
if [ $failures -gt 0 ]; then
  echo "windows-check: $failures check(s) failed"
  exit 1
fi
echo "windows-check: all checks passed"
