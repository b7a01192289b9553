#!/usr/bin/env bash
# One acceptance check of the Windows ZIP under Wine, as a user meets it: unpacked into fresh
# folders and started with plain `wine` (no DLL path, no plugin path from the build machine).
# CTest runs each check as a test of its own (CMakeLists.txt beside this file: labels, the
# fixture that unpacks the ZIP, the lock on the Wine prefix); tools/windows-check.sh runs them
# all. Prints one PASS or FAIL line per finding, or SKIP; exits 0 when the check passed, 77 when
# it was skipped, 1 when it failed.
#
# Usage: check.sh NAME   (NAME: one of the check_* functions below, without check_)
# Environment (CMakeLists.txt sets it):
#   VORLUNE_ZIP            the ZIP
#   VORLUNE_VERSION        the version the executables must carry (the build's PROJECT_VERSION)
#   VORLUNE_WINE_WORK      the checks' folder: fresh/ (the unpacked ZIP of the fixture) and one
#                          folder of each check's own, made anew at each run
#   VORLUNE_SOURCE         the project's source folder (tools/lib, packaging/vorlune-task.xml)
#   VORLUNE_WINEPREFIX     the Wine prefix (tools/lib/wine-env.sh; default ~/.wine-vorlune)
#   VORLUNE_WINDOWS_KIT    the Windows build kit, whose own FFmpeg plugin one check tries
set -uo pipefail
check=${1:?usage: check.sh NAME}
zip=${VORLUNE_ZIP:?}
top=${VORLUNE_SOURCE:?}
name=$(basename "$zip" .zip)
python=/usr/bin/python3
fresh=$VORLUNE_WINE_WORK/fresh/$name
work=$VORLUNE_WINE_WORK/$check
# Nothing of the build machine's Windows build may help the package.
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM QT_MEDIA_BACKEND
source "$top/tools/lib/wine-env.sh"

failures=0
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  # Every Wine process of the check ends with it (the next check starts Wine anew, on a
  # display of its own).
  wineserver -k 2>/dev/null
  WINEPREFIX="$WINEPREFIX-144dpi" wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  WINEPREFIX="$WINEPREFIX-144dpi" wineserver -w 2>/dev/null
  xvfb_stop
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
# display: this check's own Xvfb with openbox, for the show and for Wine's own windows
display() {
  xvfb_start || exit 1
  export DISPLAY=$xvfb_display
}
# The state folder LOCALAPPDATA\Vorlune of the prefix: sets local_app_data (as Windows names it)
# and state (the Unix path).
local_app_data=""
state=""
find_state() {
  local_app_data=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
  state="$(winepath -u "$local_app_data" 2>/dev/null)/Vorlune"
  [ -n "$local_app_data" ] && [ "$state" != /Vorlune ] || {
    echo "FAIL the prefix names no LOCALAPPDATA ('$local_app_data')"
    exit 1
  }
}

# show_window: sets window to the show's window and geometry to its size, once it fills the
# display; waits up to a minute, as a Wine start on a loaded machine can take that long.
window=""
geometry=""
show_window() {
  local deadline=$((SECONDS + 60))
  window=""
  geometry=""
  while [ $SECONDS -lt $deadline ]; do
    window=$(xdotool search --onlyvisible --name '^Halloween' 2>/dev/null | head -1)
    if [ -n "$window" ]; then
      geometry=$(xdotool getwindowgeometry "$window" 2>/dev/null | sed -n 's/.*Geometry: //p')
      [ "$geometry" = 1920x1080 ] && break
    fi
    sleep 0.2
  done
}
# shoot FILE: a screenshot of the whole display
shoot() {
  ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size 1920x1080 -i "$DISPLAY" \
    -frames:v 1 "$1"
}
# shoot_until FILE TEST [ARGUMENTS...]: screenshots, one a second, until `TEST ARGUMENTS... FILE`
# passes, for up to a minute (the show's first frame can take that long on a loaded machine);
# 1 when it never passed. The last screenshot stays in FILE.
shoot_until() {
  local file=$1 deadline=$((SECONDS + 60))
  shift
  while :; do
    shoot "$file"
    "$@" "$file" && return 0
    [ $SECONDS -lt $deadline ] || return 1
    sleep 1
  done
}
# end_show PID: Esc to the show's window until the show has ended (up to 30 s); 1 if it runs on
end_show() {
  local _
  for _ in $(seq 30); do
    kill -0 "$1" 2>/dev/null || return 0
    xdotool search --onlyvisible --name '^Halloween' windowactivate --sync key Escape 2>/dev/null
    sleep 1
  done
  ! kill -0 "$1" 2>/dev/null
}
# start_show FOLDER OUTPUT [ENVIRONMENT...]: the installation's Vorlune.exe as a show in the
# background, from the check's folder; sets show to its process
show=""
start_show() {
  local folder=$1 output=$2
  shift 2
  (cd "$work" && exec env "$@" wine "$folder/Vorlune.exe" >"$output" 2>&1) &
  show=$!
  pids+=("$show")
}
# The picture is the show, not a black or uniform screen: the spread of its grey levels.
spread=""
grey_spread() {
  ffmpeg -hide_banner -loglevel error -i "$1" -vf scale=192:108 -pix_fmt gray -f rawvideo - |
    "$python" -c '
import statistics, sys
pixels = sys.stdin.buffer.read()
print(f"{statistics.pstdev(pixels):.1f} {max(pixels)}")'
}
shows_picture() {
  spread=$(grey_spread "$1")
  [ "${spread%% *}" != "" ] && awk -v s="${spread%% *}" 'BEGIN { exit !(s > 8) }'
}
# sharpness PNG: the mean absolute Laplacian of the grey picture, a measure of its fine detail
# (the show's video has about 3; the same picture scaled up from two thirds about 0.8).
sharpness() {
  ffmpeg -hide_banner -loglevel error -i "$1" -pix_fmt gray -f rawvideo - | "$python" -c '
import sys
pixels, width, height = sys.stdin.buffer.read(), 1920, 1080
total = count = 0
for y in range(1, height - 1, 3):
    row = y * width
    for x in range(1, width - 1, 3):
        c = pixels[row + x]
        total += abs(4 * c - pixels[row + x - 1] - pixels[row + x + 1]
                     - pixels[row - width + x] - pixels[row + width + x])
        count += 1
print(f"{total / count:.2f}")'
}
# fresh_copy: the fixture's unpacked ZIP must be there (ctest runs the fixture first)
fresh_copy() {
  [ -x "$fresh/Vorlune.exe" ] || {
    echo "FAIL no unpacked ZIP at $fresh (the fixture wine_unpack makes it)"
    exit 1
  }
}

# ---- the fixtures ----

# The ZIP unpacked into fresh/, which the checks that need an untouched copy share.
check_unpack() {
  rm -rf "$VORLUNE_WINE_WORK/fresh"
  if [ -f "$zip" ] && unpack "$VORLUNE_WINE_WORK/fresh" >/dev/null; then
    pass "unpacked $zip into $VORLUNE_WINE_WORK/fresh"
  else
    fail "cannot unpack $zip"
  fi
}

# The Wine prefix, made once (Windows 10).
check_prefix() {
  display
  wine_prefix_ready
  if [ -f "$WINEPREFIX/.vorlune-ready" ]; then
    pass "Wine prefix $WINEPREFIX ready"
  else
    fail "the Wine prefix $WINEPREFIX could not be made"
  fi
}

# ---- 1. layout and executables ----

check_layout() {
  local inst top_entries entries file_count
  inst=$(unpack "$work/layout")
  top_entries=$(cd "$work/layout" && ls -A)
  entries=$(cd "$inst" && ls -A | tr '\n' ' ')
  file_count=$(unzip -Z1 "$zip" | grep -vc '/$')
  if [ "$top_entries" = "$name" ] && [ "$entries" = "Vorlune.com Vorlune.exe _internal media " ] &&
    [[ "$name" == Vorlune-"$VORLUNE_VERSION"-windows-x86_64 ]]; then
    pass "layout: $name/ holds Vorlune.com, Vorlune.exe, _internal/, media/ ($file_count files in the ZIP, $(stat -c %s "$zip") bytes, $(du -h "$zip" | cut -f1))"
  else
    fail "layout: ZIP $name (version $VORLUNE_VERSION), top '$top_entries', installation folder '$entries'"
  fi
}

check_executables() {
  fresh_copy
  if "$python" "$top/tests/win32/check_executables.py" --version "$VORLUNE_VERSION" \
    --starter "$fresh/Vorlune.exe" --console "$fresh/Vorlune.com" \
    --program "$fresh/_internal/Vorlune.dll" \
    --plugin "$fresh/_internal/plugins/multimedia/ffmpegmediaplugin.dll" >"$work/pe.txt" 2>&1; then
    pass "Vorlune.exe (GUI) and Vorlune.com (console): manifest, version resource $VORLUNE_VERSION, imports Windows only; Vorlune.dll: entry; FFmpeg plugin: no Media Foundation import"
  else
    fail "executables: $(cat "$work/pe.txt")"
  fi
}

# ---- 2. the self-test of the fresh copy ----

check_self_test() {
  local start code seconds
  fresh_copy
  display
  start=$(date +%s%N)
  (cd "$work" && wine "$fresh/Vorlune.exe" --self-test --report check.json >"$work/self.out" 2>&1)
  code=$?
  seconds=$(awk -v ns=$(($(date +%s%N) - start)) 'BEGIN { printf "%.1f", ns / 1e9 }')
  if [ $code -eq 0 ] && json_is "$work/check.json" passed true && json_is "$work/check.json" frozen true; then
    pass "self-test: exit 0, passed and frozen true (wall time ${seconds} s under Wine)"
  else
    fail "self-test: exit $code; $(tail -5 "$work/self.out")"
  fi
}

# ---- 3. a package without its video, and one without _internal ----

check_no_video() {
  local inst code
  display
  inst=$(unpack "$work/novideo")
  rm "$inst/media/veggshow.mp4"
  (cd "$work" && wine "$inst/Vorlune.exe" --self-test --report novideo.json >/dev/null 2>&1)
  code=$?
  if [ $code -eq 1 ] && json_is "$work/novideo.json" errors '["Missing bundled video"]'; then
    pass "without media/veggshow.mp4: exit 1, \"Missing bundled video\""
  else
    fail "without media/veggshow.mp4: exit $code"
  fi
}

check_no_internal() {
  local inst code
  display
  inst=$(unpack "$work/nointernal")
  mv "$inst/_internal" "$inst/_internal.renamed"
  (cd "$work" && wine "$inst/Vorlune.exe" --self-test --report nointernal.json \
    >"$work/nointernal.out" 2>&1)
  code=$?
  if [ $code -ne 0 ] && ! json_is "$work/nointernal.json" passed true 2>/dev/null &&
    grep -q '_internal\\Vorlune.dll' "$work/nointernal.out"; then
    pass "with _internal renamed: exit $code, no report; stderr: $(head -c 300 "$work/nointernal.out")"
  else
    fail "with _internal renamed: exit $code; $(head -c 300 "$work/nointernal.out")"
  fi
}

# ---- 4. help, usage errors and an unwritable state folder reach the caller ----

check_help() {
  local code
  fresh_copy
  display
  wine "$fresh/Vorlune.exe" --help >"$work/help.out" 2>"$work/help.err"
  code=$?
  if [ $code -eq 0 ] && grep -q '^usage: Vorlune \[-h\] \[--self-test\] \[--report REPORT\] \[--windowed\]' \
    "$work/help.out"; then
    pass "--help: exit 0, usage on standard output"
  else
    fail "--help: exit $code; $(cat "$work/help.out" "$work/help.err" | head -5)"
  fi
}

check_bogus_option() {
  local code
  fresh_copy
  display
  wine "$fresh/Vorlune.exe" --bogus >"$work/bogus.out" 2>"$work/bogus.err"
  code=$?
  if [ $code -eq 2 ] && grep -q 'error: unrecognized arguments: --bogus' "$work/bogus.err"; then
    pass "--bogus: exit 2, $(tail -1 "$work/bogus.err" | tr -d '\r')"
  else
    fail "--bogus: exit $code; $(cat "$work/bogus.out" "$work/bogus.err" | head -5)"
  fi
}

check_state_folder_blocked() {
  local code
  fresh_copy
  display
  find_state
  rm -rf "$state"
  mkdir -p "$(dirname "$state")" && echo "not a folder" >"$state"
  wine "$fresh/Vorlune.exe" >"$work/state.out" 2>"$work/state.err"
  code=$?
  if [ $code -eq 3 ] && grep -q 'Vorlune: cannot create state folder .*\\Vorlune' "$work/state.err"; then
    pass "state folder blocked by a file: exit 3, $(tr -d '\r' <"$work/state.err" | head -1)"
  else
    fail "state folder blocked by a file: exit $code; $(head -3 "$work/state.err")"
  fi
  rm -f "$state"
}

# ---- 5. the show on the Xvfb display: full screen, the pinned settings, the picture, F6, Esc ----

check_show() {
  local screenshot saved events temporary left code
  fresh_copy
  display
  find_state
  # A state folder left by an earlier check or a blocking file: the show makes its own.
  rm -rf "$state"
  start_show "$fresh" "$work/show.out"
  show_window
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
  screenshot="$(dirname "$zip")/windows-show-screenshot.png"
  # A few seconds of the show first: the screenshot is taken well into it.
  sleep 5
  if shoot_until "$screenshot" shows_picture; then
    pass "screenshot $screenshot: grey-level spread ${spread%% *}, brightest ${spread##* }"
  else
    fail "screenshot $screenshot: a uniform picture (spread '${spread}')"
  fi

  # F6 saves the settings: watched from before the key, once inotifywait has set its watch.
  inotifywait -m -e create,moved_from,moved_to --format '%e %f' "$state" >"$work/events" \
    2>"$work/inotify.err" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q 'Watches established' "$work/inotify.err" && break
    sleep 0.1
  done
  xdotool windowactivate --sync "$window" key F6 2>/dev/null
  for _ in $(seq 150); do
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

  if ! end_show "$show"; then
    fail "Esc: the show is still running"
  else
    wait "$show"
    code=$?
    if [ $code -eq 0 ]; then pass "Esc ends the show with exit 0"; else fail "Esc: exit $code"; fi
  fi
}

# ---- 6. an installation folder whose path holds a non-ASCII letter ----

check_non_ascii_folder() {
  local inst code
  display
  inst=$(unpack "$work/sp$(printf '\xc3\xb8')k")
  (cd "$work" && wine "$inst/Vorlune.exe" --self-test --report spooky.json >"$work/spooky.out" 2>&1)
  code=$?
  if [ $code -eq 0 ] && json_is "$work/spooky.json" passed true; then
    pass "self-test in $(winepath -w "$inst" 2>/dev/null): exit 0, passed"
  else
    fail "self-test in $(winepath -w "$inst" 2>/dev/null): exit $code, errors $("$python" -c '
import json, sys
try: print(json.load(open(sys.argv[1], encoding="utf-8"))["errors"])
except Exception as error: print(error)' "$work/spooky.json")"
  fi
}

# ---- 7. without Media Foundation (as on Windows N) ----

no_media_foundation="mscoree,mshtml,mf,mfplat,mfreadwrite="

check_no_media_foundation() {
  local code
  fresh_copy
  display
  (cd "$work" && WINEDLLOVERRIDES=$no_media_foundation wine "$fresh/Vorlune.exe" --self-test \
    --report nomf.json >"$work/nomf.out" 2>&1)
  code=$?
  if [ $code -eq 0 ] && json_is "$work/nomf.json" passed true; then
    pass "without Media Foundation (mf, mfplat, mfreadwrite disabled): self-test exit 0, passed"
  else
    fail "without Media Foundation: exit $code; $(tail -5 "$work/nomf.out")"
  fi
}

# With the Windows kit's FFmpeg plugin in place of the package's, which needs Media Foundation:
# the plugin cannot load and the self-test fails with its report, no crash.
check_kit_plugin() {
  local kit_plugin inst code error
  kit_plugin=$(realpath -m "${VORLUNE_WINDOWS_KIT:-/var/cache/vorlune-windows-kit}")/sysroot/plugins/multimedia/ffmpegmediaplugin.dll
  if [ ! -f "$kit_plugin" ]; then
    echo "SKIP the kit's plugin without Media Foundation: no $kit_plugin"
    exit 77
  fi
  display
  inst=$(unpack "$work/kitplugin")
  cp "$kit_plugin" "$inst/_internal/plugins/multimedia/ffmpegmediaplugin.dll"
  (cd "$work" && WINEDLLOVERRIDES=$no_media_foundation wine "$inst/Vorlune.exe" --self-test \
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
}

# ---- 8. the restricted DLL search ----

# A DLL gone from _internal (an antivirus program quarantined it) while another program's copy
# of it lies on PATH and in the working folder: the starter must load neither (the search looks
# in the installation folder, _internal and System32 only), name the missing DLL and end with 1.
check_dll_search() {
  local inst code
  display
  inst=$(unpack "$work/nodll")
  mkdir -p "$work/on-path" "$work/working"
  cp "$inst/_internal/libwinpthread-1.dll" "$work/on-path/"
  mv "$inst/_internal/libwinpthread-1.dll" "$work/working/"
  (cd "$work/working" && WINEPATH="$(windows_path "$work/on-path")" \
    wine "$inst/Vorlune.exe" --self-test --report "$(windows_path "$work/nodll.json")" \
    >"$work/nodll.out" 2>&1)
  code=$?
  if [ $code -eq 1 ] && [ ! -e "$work/nodll.json" ] &&
    grep -q 'libwinpthread-1\.dll is missing' "$work/nodll.out"; then
    pass "libwinpthread-1.dll only on PATH and in the working folder: not loaded, exit 1: $(tr -d '\r' <"$work/nodll.out" | head -c 300)"
  else
    fail "libwinpthread-1.dll only on PATH and in the working folder: exit $code, report $([ -e "$work/nodll.json" ] && echo written || echo none); $(head -c 300 "$work/nodll.out")"
  fi
}

# ---- 9. the console twin: what a user types in cmd ----

# cmd runs Vorlune.com (it prefers .com to .exe), waits for it, and %ERRORLEVEL% holds its exit
# code: 0 for a passing self-test, 1 for a package without its video, 2 for a bad option.
check_console_twin() {
  local batch="$work/twin.cmd" novideo_twin lines
  fresh_copy
  display
  novideo_twin=$(unpack "$work/novideo-twin")
  rm "$novideo_twin/media/veggshow.mp4"
  printf '%s\r\n' '@echo off' \
    "cd /d $(windows_path "$fresh")" \
    "Vorlune --self-test --report $(windows_path "$work/twin.json")" \
    'echo exit=%ERRORLEVEL%' \
    "if exist $(windows_path "$work/twin.json") (echo report=written) else (echo report=none)" \
    "cd /d $(windows_path "$novideo_twin")" \
    'Vorlune.com --self-test' \
    'echo exit=%ERRORLEVEL%' \
    'Vorlune.com --bogus 2>&1' \
    'echo exit=%ERRORLEVEL%' >"$batch"
  wine cmd /c "$(windows_path "$batch")" >"$work/twin.out" 2>&1
  lines=$(tr -d '\r' <"$work/twin.out" | grep -E '^(exit=|report=)|unrecognized arguments' | tr '\n' '|')
  if [ "$lines" = "exit=0|report=written|exit=1|Vorlune: error: unrecognized arguments: --bogus|exit=2|" ] &&
    json_is "$work/twin.json" passed true; then
    pass "cmd waits for Vorlune.com and gets its code: $lines"
  else
    fail "cmd and Vorlune.com: '$lines'; $(tr -d '\r' <"$work/twin.out" | tail -5)"
  fi
}

# ---- 10. the end of the session ----

# At a logoff or shutdown Windows sends a GUI program WM_QUERYENDSESSION and WM_ENDSESSION (no
# console event) and ends it right after; `wineboot --end-session` does the same to every program
# of the prefix. The show writes its last heartbeat, phase "CLOSED", and lets go of its lock.
check_session_end() {
  local phase="" lock status
  fresh_copy
  display
  find_state
  lock="$state/player.lock"
  status="$state/status.json"
  rm -f "$status"
  start_show "$fresh" "$work/session.out"
  for _ in $(seq 450); do
    phase=$("$python" -c 'import json, sys
try: print(json.load(open(sys.argv[1], encoding="utf-8"))["phase"])
except Exception: print("")' "$status")
    [ "$phase" = PLAYING ] && break
    sleep 0.2
  done
  if [ "$phase" != PLAYING ] || [ ! -e "$lock" ]; then
    fail "the end of the session: the show did not start (phase '$phase', lock $([ -e "$lock" ] && echo present || echo missing))"
    return
  fi
  wineboot --end-session --force >/dev/null 2>&1
  for _ in $(seq 150); do
    kill -0 "$show" 2>/dev/null || break
    sleep 0.2
  done
  if kill -0 "$show" 2>/dev/null; then
    fail "the end of the session: the show still runs"
    return
  fi
  if json_is "$status" phase '"CLOSED"' && [ ! -e "$lock" ]; then
    pass "the end of the session (WM_QUERYENDSESSION, WM_ENDSESSION): status.json phase CLOSED, player.lock released"
  else
    fail "the end of the session: $(json_is "$status" phase '"CLOSED"' 2>&1), lock $([ -e "$lock" ] && echo left || echo released)"
  fi
}

# ---- 11. an installation folder deeper than 260 characters (MAX_PATH) ----

check_long_path() {
  local deep="$work/long" inst code
  display
  while [ ${#deep} -lt 300 ]; do deep="$deep/a-folder-of-forty-characters-for-a-long"; done
  inst=$(unpack "$deep")
  (cd "$work" && wine "$inst/Vorlune.exe" --self-test --report long.json >"$work/long.out" 2>&1)
  code=$?
  if [ $code -eq 0 ] && json_is "$work/long.json" passed true; then
    pass "self-test in a folder of $(windows_path "$inst" | wc -c) characters: exit 0, passed"
  else
    fail "self-test in a folder of $(windows_path "$inst" | wc -c) characters: exit $code; $(tail -3 "$work/long.out")"
  fi
}

# ---- 12. scaling: in a prefix of its own at 150 % (LogPixels 144) ----

# The show fills the 1920x1080 display and is as sharp as at 96 DPI (the show in the shared
# prefix, screenshot first).
check_scaling() {
  local prefix="$WINEPREFIX-144dpi" at96="" at144="" shot96 shot window96 geometry96
  fresh_copy
  display
  shot96="$work/at96.png"
  shot="$(dirname "$zip")/windows-show-screenshot-144dpi.png"
  start_show "$fresh" "$work/at96.out"
  show_window
  window96=$window
  geometry96=$geometry
  sleep 5
  local pictured=no
  shoot_until "$shot96" shows_picture && pictured=yes
  at96=$(sharpness "$shot96")
  end_show "$show"
  wineserver -k 2>/dev/null
  if [ -z "$window96" ] || [ "$geometry96" != 1920x1080 ] || [ $pictured = no ]; then
    fail "at LogPixels 96 (to compare with): window '$window96', geometry '$geometry96', spread '${spread}'"
    return
  fi
  (
    export WINEPREFIX=$prefix
    wine_prefix_ready
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
    wineserver -w
  )
  start_show "$fresh" "$work/dpi.out" WINEPREFIX="$prefix"
  show_window
  as_sharp() {
    at144=$(sharpness "$1")
    awk -v a="$at96" -v b="$at144" 'BEGIN { exit !(a > 1 && b >= 0.85 * a) }'
  }
  sleep 5
  local sharp=no
  shoot_until "$shot" as_sharp && sharp=yes
  end_show "$show"
  WINEPREFIX=$prefix wineserver -k 2>/dev/null
  if [ -n "$window" ] && [ "$geometry" = 1920x1080 ] && [ $sharp = yes ]; then
    pass "at LogPixels 144 the show fills the 1920x1080 display, sharpness $at144 (at 96: $at96; $shot)"
  else
    fail "at LogPixels 144: window '$window', geometry '$geometry', sharpness '$at144' (at 96: '$at96')"
  fi
}

# ---- 13. the Task Scheduler task of WINDOWS.md ----

# Wine's schtasks imports it and keeps its settings. (Wine's Task Scheduler keeps no trigger,
# action or restart setting and never runs a task: only real Windows shows those at work.)
check_task_xml() {
  local task="$WINEPREFIX/drive_c/windows/system32/tasks/Vorlune" code
  display
  wine schtasks /delete /tn Vorlune /f >/dev/null 2>&1
  wine schtasks /create /tn Vorlune /xml "$(windows_path "$top/packaging/vorlune-task.xml")" /f \
    >"$work/task.out" 2>&1
  code=$?
  if [ $code -eq 0 ] && "$python" - "$task" "$top/packaging/vorlune-task.xml" <<'EOF'; then
import re
import sys
import xml.etree.ElementTree as ElementTree
ns = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
# What Wine kept of the task it registered.
settings = ElementTree.parse(sys.argv[1]).getroot().find("t:Settings", ns)
expected = {"ExecutionTimeLimit": "PT0S", "DisallowStartIfOnBatteries": "false",
            "StopIfGoingOnBatteries": "false", "Priority": "5",
            "MultipleInstancesPolicy": "IgnoreNew"}
found = {key: settings.findtext(f"t:{key}", namespaces=ns) for key in expected}
if found != expected:
    sys.exit(f"settings {found}")
# What Wine drops, against the schema's limits: a logon trigger, and a restart on failure of
# 1 to 255 times (unsignedByte) at an interval of PT1M to P31D.
task = ElementTree.parse(sys.argv[2]).getroot()
if task.find("t:Triggers/t:LogonTrigger", ns) is None:
    sys.exit("no logon trigger")
count = task.findtext("t:Settings/t:RestartOnFailure/t:Count", namespaces=ns) or ""
interval = task.findtext("t:Settings/t:RestartOnFailure/t:Interval", namespaces=ns) or ""
minutes = re.fullmatch(r"PT(\d+)M", interval)
if not count.isdigit() or not 1 <= int(count) <= 255 or not minutes or \
        not 1 <= int(minutes.group(1)) <= 31 * 24 * 60:
    sys.exit(f"restart on failure: count {count!r}, interval {interval!r}")
EOF
    pass "packaging/vorlune-task.xml: imported by schtasks, no time limit, no battery condition, priority 5; logon trigger, restart on failure within the schema's limits"
  else
    fail "packaging/vorlune-task.xml: schtasks exit $code; $(cat "$work/task.out")"
  fi
  wine schtasks /delete /tn Vorlune /f >/dev/null 2>&1
}

# ---- 14. an editor's export plays in its own colours ----

# A ProRes 4444 (yuv444p10le) .mov of one colour in place of the show's video; the middle of the
# screen must show that colour (a 10-bit frame read as 8 bits, or its third plane lost, looks
# dark green).
check_prores() {
  local inst shot="$work/prores.png" pixel=""
  display
  inst=$(unpack "$work/prores")
  # The launcher's show is media/veggshow.mp4: an editor's export put in its place (FFmpeg reads
  # MP4 and MOV alike, whatever the name).
  ffmpeg -hide_banner -loglevel error -f lavfi -i "color=c=0x3060C0:size=640x360:rate=25" -t 2 \
    -c:v prores_ks -profile:v 4 -pix_fmt yuv444p10le -f mov -y "$inst/media/veggshow.mp4"
  start_show "$inst" "$work/prores.out"
  show_window
  # Within 6 of (48, 96, 192) in each component: untagged, so BT.601 both ways (FFmpeg's
  # default, and the program's below 720 lines), limited range, rounded twice.
  in_colour() {
    pixel=$(ffmpeg -hide_banner -loglevel error -i "$1" -vf "crop=1:1:960:540" -f rawvideo \
      -pix_fmt rgb24 - | od -An -tu1 | tr -s ' ' | sed 's/^ //;s/ $//')
    [ -n "$pixel" ] && awk -v p="$pixel" 'BEGIN { split(p, c, " "); e[1] = 48; e[2] = 96; e[3] = 192
       for (i = 1; i <= 3; i++) if (c[i] < e[i] - 6 || c[i] > e[i] + 6) exit 1 }'
  }
  local coloured=no
  shoot_until "$shot" in_colour && coloured=yes
  end_show "$show"
  if [ $coloured = yes ]; then
    pass "a ProRes 4444 .mov (yuv444p10le) of colour (48, 96, 192) as the show: the middle of the screen is ($pixel)"
  else
    fail "a ProRes 4444 .mov (yuv444p10le) of colour (48, 96, 192) as the show: the middle of the screen is '$pixel'; $(tr -d '\r' <"$work/prores.out" | tail -3)"
  fi
}

if [ "$(type -t "check_$check")" != function ]; then
  echo "check.sh: no check '$check'" >&2
  exit 2
fi
rm -rf "$work"
mkdir -p "$work"
"check_$check"
[ $failures -eq 0 ]
