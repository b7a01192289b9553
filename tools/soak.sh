#!/usr/bin/env bash
# Soak: the loop of both windows over thousands of restarts per codec, beside a CPU hog, and
# the launcher's real show for a long run; or, with --memory, the launcher's memory over a long
# show, F6 presses and displays unplugged and plugged in again. Not part of the test suite;
# prints its figures.
#
# Usage: tools/soak.sh [--restarts N] [--show-minutes M] [--skip-loops] [--skip-show]
#        tools/soak.sh --memory [--memory-minutes M] [--presses N] [--replugs N] [--heap]
#        (either form also takes --build DIR)
#   --restarts N      loop restarts per codec and window (default 2000)
#   --show-minutes M  how long the launcher's show runs (default 30)
#   --memory          the memory soak alone (below), not the loops and the show
#   --memory-minutes M  how long its show runs before the keys (default 125: 5 to settle, then
#                     the growth is measured)
#   --presses N       F6 presses (default 300)
#   --replugs N       times the show's display is unplugged and plugged in again (default 60)
#   --heap            also the allocator's own figures (bytes in use and held, glibc's
#                     malloc_stats read through gdb, which holds the show for about a second)
#                     at minute 5, at the end of the show and after each phase
#   --build DIR       the programs of this build folder as they are (default: build/, built
#                     first)
#
# Loops: clips of 0.2 s (5 frames, 320x240, 25 fps) in H.264, HEVC, VP9 and AV1, each looped
# by the show window and by the overlay window (bench/soak.cpp), all at once, with one CPU hog
# ("yes") running beside them. Per run: restarts done, frames lost per loop (frames of the clip
# missing from a complete loop, from the frame log), freezes (a picture standing over 1 s),
# stalls the watchdog recovered, RSS and open files after the first loop and at the end.
#
# Show: the built launcher with the stand-in show, full screen on an Xvfb of its own (1920x1080,
# openbox), for the given time. Every minute: its RSS, its open files, and its status.json
# heartbeat (frames in the last 10 s, watchdog recoveries); a heartbeat with no frames is a
# freeze. Figures in build/soak/.
#
# Memory: the built launcher in one process on an Xvfb of its own with openbox and two RandR
# monitors, the wall's 1920x1080, where the show starts (the second display), and an
# operator's 1280x800 to its right (the primary, the first display). Held to two processors on a larger machine, as
# tools/bench.sh is (VORLUNE_SOAK_CPUS chooses them, "all" for none); libavcodec's decoding
# threads follow that number. Phases:
#   1. the show for M minutes, read every minute (RSS, its anonymous and file-backed parts,
#      threads, open files, the heartbeat); the growth is from minute 5 to the end, per hour,
#      and also as a least-squares slope over those minutes;
#   2. N F6 presses, one a second or as soon as the show stands full screen on the next display
#      (each move is checked, up to 10 s);
#   3. the wall's monitor unplugged (xrandr --delmonitor: Qt's xcb platform takes it as a
#      display removed) and plugged in again (--setmonitor), N times: each time the show must go
#      to the other display and come back.
# After each phase the show plays on for 30 s before its RSS is read. Targets: after minute 5
# RSS grows less than 2 MB an hour; the presses and replugs add less than 10 MB together. The
# figures, the command and the commit are printed; each minute's line is in
# build/soak/memory.txt.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
restarts=2000
show_minutes=30
loops=yes
show=yes
memory=no
memory_minutes=125
presses=300
replugs=60
heap=no
build=""
command="tools/soak.sh${*:+ $*}"
while [ $# -gt 0 ]; do
  case "$1" in
    --restarts) restarts=${2:-}; shift 2 || shift ;;
    --show-minutes) show_minutes=${2:-}; shift 2 || shift ;;
    --skip-loops) loops=no; shift ;;
    --skip-show) show=no; shift ;;
    --memory) memory=yes; shift ;;
    --memory-minutes) memory_minutes=${2:-}; shift 2 || shift ;;
    --presses) presses=${2:-}; shift 2 || shift ;;
    --replugs) replugs=${2:-}; shift 2 || shift ;;
    --heap) heap=yes; shift ;;
    --build) build=${2:-}; shift 2 || shift ;;
    *) echo "soak: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
for number in "$restarts" "$show_minutes" "$memory_minutes" "$presses" "$replugs"; do
  if ! [[ $number =~ ^[0-9]+$ ]]; then
    echo "soak: --restarts, --show-minutes, --memory-minutes, --presses and --replugs take" \
      "whole numbers, not '$number'" >&2
    exit 2
  fi
done
if [ "$memory" = yes ]; then
  loops=no
  show=no
  if [ "$memory_minutes" -le 5 ]; then
    echo "soak: --memory-minutes must be more than the 5 minutes the show settles" >&2
    exit 2
  fi
fi

out=$top/build/soak
clips=$out/clips
mkdir -p "$clips"
bash "$top/tools/install-deps.sh" >/dev/null
source "$top/tools/lib/build-folder.sh"
build_folder soak "$build"
soak=$build/bin/vorlune_soak

source "$top/tools/lib/xvfb.sh"
hog=""
pids=()
cleanup() {
  [ -n "$hog" ] && kill "$hog" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  xvfb_stop
  wait 2>/dev/null || true
}
trap cleanup EXIT

if [ "$loops" = yes ]; then
  source="testsrc2=size=320x240:rate=25:duration=0.2"
  declare -A codec_args=(
    [h264.mp4]="-c:v libx264 -pix_fmt yuv420p"
    [hevc.mp4]="-c:v libx265 -x265-params log-level=none"
    [vp9.webm]="-c:v libvpx-vp9 -deadline realtime -cpu-used 8"
    [av1.mkv]="-c:v libaom-av1 -cpu-used 8"
  )
  for clip in "${!codec_args[@]}"; do
    [ -f "$clips/$clip" ] && continue
    # shellcheck disable=SC2086
    ffmpeg -hide_banner -loglevel error -f lavfi -i "$source" ${codec_args[$clip]} -y \
      "$clips/part-$clip"
    mv "$clips/part-$clip" "$clips/$clip"
  done

  echo "soak: $restarts restarts per clip and window, 8 players at once, one CPU hog beside"
  yes >/dev/null &
  hog=$!
  started=$(date +%s)
  for clip in h264.mp4 hevc.mp4 vp9.webm av1.mkv; do
    for window in show overlay; do
      QT_QPA_PLATFORM=offscreen "$soak" "$clips/$clip" "$window" "$restarts" 40000 200000 \
        >"$out/$clip.$window.txt" 2>"$out/$clip.$window.err" &
      pids+=($!)
    done
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  pids=()
  kill "$hog" 2>/dev/null || true
  hog=""
  echo "soak: loops took $(( $(date +%s) - started )) s"
  printf '%-9s %-8s %8s %7s %8s %8s %9s %8s %9s %9s %6s %6s\n' clip window restarts lost \
    lost/loop freezes recovered "hold ms" "RSS0 MB" "RSS1 MB" fds0 fds1
  for clip in h264.mp4 hevc.mp4 vp9.webm av1.mkv; do
    for window in show overlay; do
      line=$(tail -n 1 "$out/$clip.$window.txt" 2>/dev/null || true)
      get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
      printf '%-9s %-8s %8s %7s %8s %8s %9s %8s %9.1f %9.1f %6s %6s\n' "$clip" "$window" \
        "$(get restarts)" "$(get missing)" "$(get missing_per_loop)" "$(get freezes)" \
        "$(get watchdog_recoveries)" "$(get max_loop_hold_ms)" \
        "$(awk -v k="$(get rss_start_kb)" 'BEGIN{print k/1024}')" \
        "$(awk -v k="$(get rss_end_kb)" 'BEGIN{print k/1024}')" "$(get fds_start)" "$(get fds_end)"
    done
  done
  [ "$status" -eq 0 ] || echo "soak: a looping player ended with an error (see $out/*.err)"
fi

if [ "$show" = yes ]; then
  display=:6
  xvfb_start --display 6 --size 1920x1080
  state=$out/show-state
  rm -rf "$state"
  mkdir -p "$state"
  DISPLAY=$display QT_QPA_PLATFORM=xcb LOCALAPPDATA=$state "$build/bin/Vorlune" \
    >"$out/show.out" 2>&1 &
  show_pid=$!
  pids+=("$show_pid")
  log=$out/show.txt
  echo "minute rss_kb fds frames_last_10s recoveries phase" >"$log"
  freezes=0
  sleep 10 # the first figures once the show has settled
  for minute in $(seq 0 "$show_minutes"); do
    [ "$minute" -gt 0 ] && sleep 60
    if ! kill -0 "$show_pid" 2>/dev/null; then
      echo "soak: the show ended by itself after $minute minutes" >&2
      break
    fi
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$show_pid/status")
    fds=$(find "/proc/$show_pid/fd" -mindepth 1 | wc -l)
    frames=$(sed -n 's/.*"frames_last_10s": *\([0-9]*\).*/\1/p' "$state/Vorlune/status.json" 2>/dev/null || true)
    recovered=$(sed -n 's/.*"watchdog_recoveries": *\([0-9]*\).*/\1/p' "$state/Vorlune/status.json" 2>/dev/null || true)
    phase=$(sed -n 's/.*"phase": *"\([A-Z]*\)".*/\1/p' "$state/Vorlune/status.json" 2>/dev/null || true)
    [ "$minute" -gt 0 ] && [ "${frames:-0}" -eq 0 ] && freezes=$((freezes + 1))
    echo "$minute $rss $fds ${frames:--} ${recovered:--} ${phase:--}" >>"$log"
  done
  DISPLAY=$display xdotool key Escape >/dev/null 2>&1 || true
  wait "$show_pid" 2>/dev/null && code=0 || code=$?
  awk -v freezes="$freezes" -v code="$code" '
    NR == 2 { fds0 = $3 } NR > 1 { last = $0; rss[$1] = $2; fds1 = $3; minute = $1; rec = $5 }
    END {
      base = (11 in rss) ? 10 : 0
      growth = minute > base ? (rss[minute] - rss[base]) / 1024 / ((minute - base) / 60) : 0
      printf "show: %d minutes, freezes (heartbeats without frames) %d, watchdog recoveries %s, RSS %.1f MB at minute %d, %.1f MB at the end, growth %.2f MB/h after minute %d, fds %s -> %s, exit code %s\n",
        minute, freezes, rec, rss[base] / 1024, base, rss[minute] / 1024, growth, base, fds0, fds1, code
    }' "$log"
fi

if [ "$memory" = yes ]; then
  commit=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)
  git -C "$top" diff --quiet HEAD 2>/dev/null || commit="$commit (with changes not committed)"
  # Two processors, as on the project's CI kind of machine (see tools/bench.sh).
  cpus=all
  if [ "${VORLUNE_SOAK_CPUS:-}" != all ] && [ "$(nproc)" -gt 2 ]; then
    cpus=${VORLUNE_SOAK_CPUS:-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[-2:])))')}
  fi
  held=()
  [ "$cpus" = all ] || held=(taskset -c "$cpus")
  if [ "$heap" = yes ] && ! command -v gdb >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends gdb >/dev/null
  fi

  # The operator's monitor M0 (1280x800, primary) to the right of the wall's M1 (1920x1080).
  # (With the operator's monitor on the left, F6 from the wall leaves the show where it is
  # under openbox here.)
  xvfb_start --size 3200x1080
  display=$xvfb_display
  [ "$cpus" = all ] || taskset -a -p -c "$cpus" "$xvfb_pid" >/dev/null
  [ "$cpus" = all ] || taskset -a -p -c "$cpus" "$xvfb_wm_pid" >/dev/null
  wall_monitor="1920/508x1080/286+0+0"
  DISPLAY=$display xrandr --setmonitor M0 1280/339x800/212+1920+0 screen >/dev/null
  DISPLAY=$display xrandr --setmonitor M1 "$wall_monitor" none >/dev/null
  state=$out/memory-state
  rm -rf "$state"
  mkdir -p "$state"
  DISPLAY=$display QT_QPA_PLATFORM=xcb LOCALAPPDATA=$state "${held[@]}" "$build/bin/Vorlune" \
    >"$out/memory.out" 2>&1 &
  show_pid=$!
  pids+=("$show_pid")
  x() { DISPLAY=$display "$@"; }
  alive() { kill -0 "$show_pid" 2>/dev/null; }
  kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$show_pid/status"; }
  heartbeat() { # a value of the last status.json (none before the first)
    sed -n "s/.*\"$1\": *\"\{0,1\}\([A-Z0-9]*\).*/\1/p" "$state/Vorlune/status.json" 2>/dev/null ||
      true
  }
  # "rss anon file shmem" in kB.
  memory_now() { echo "$(kb VmRSS) $(kb RssAnon) $(kb RssFile) $(kb RssShmem)"; }
  # The allocator's "in_use held" in kB, from glibc's malloc_stats through gdb (or "- -").
  heap_now() {
    local before
    before=$(grep -c '^Total (incl. mmap):' "$out/memory.out" || true)
    gdb -p "$show_pid" -batch -ex 'call (void)malloc_stats()' >/dev/null 2>&1 || true
    for _ in $(seq 50); do
      [ "$(grep -c '^Total (incl. mmap):' "$out/memory.out" || true)" -gt "$before" ] && break
      sleep 0.1
    done
    tac "$out/memory.out" | awk '/^Total \(incl. mmap\):/ { exit } { print }' | tac |
      awk '/system bytes/ { s = $4 } /in use bytes/ { u = $5 }
           END { if (u == "") print "- -"; else printf "%d %d\n", u / 1024, s / 1024 }'
  }
  # The show window, and its "x y width height" on the root window.
  window=""
  for _ in $(seq 300); do
    window=$(x xdotool search --onlyvisible --name '^Halloween' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "soak: the show's window did not appear on $display" >&2; exit 1; }
  geometry() {
    x xdotool getwindowgeometry --shell "$window" 2>/dev/null |
      awk -F= '{ v[$1] = $2 } END { print v["X"], v["Y"], v["WIDTH"], v["HEIGHT"] }'
  }
  wall="0 0 1920 1080"
  operator="1920 0 1280 800"
  # Waits up to 10 s until the show stands full screen on `$1` (a geometry above).
  stands_on() {
    local waited=0
    until [ "$(geometry)" = "$1" ]; do
      [ "$waited" -ge 100 ] && return 1
      sleep 0.1
      waited=$((waited + 1))
    done
  }

  log=$out/memory.txt
  echo "minute rss_kb anon_kb file_kb shmem_kb threads fds frames_last_10s recoveries phase" >"$log"
  heap_at=()
  echo "soak: the launcher's show on $display (a wall of 1920x1080 beside an operator's 1280x800)," \
    "$memory_minutes minutes, then $presses F6 presses and $replugs replugs; processors: $cpus"
  freezes=0
  started=$(date +%s)
  for minute in $(seq 0 "$memory_minutes"); do
    while [ $(($(date +%s) - started)) -lt $((minute * 60)) ]; do sleep 1; done
    alive || { echo "soak: the show ended by itself after $minute minutes" >&2; break; }
    frames=$(heartbeat frames_last_10s)
    [ "$minute" -gt 0 ] && [ "${frames:-0}" -eq 0 ] && freezes=$((freezes + 1))
    echo "$minute $(memory_now) $(find "/proc/$show_pid/task" -mindepth 1 -maxdepth 1 | wc -l)" \
      "$(find "/proc/$show_pid/fd" -mindepth 1 | wc -l) ${frames:--}" \
      "$(heartbeat watchdog_recoveries) $(heartbeat phase)" >>"$log"
    [ "$heap" = yes ] && [ "$minute" -eq 5 ] && heap_at+=("at minute 5|$(heap_now)")
  done
  show_end=$(memory_now)
  [ "$heap" = yes ] && heap_at+=("at the end of the show|$(heap_now)")
  [ "$(geometry)" = "$wall" ] || echo "soak: the show did not stand on the wall's display" >&2

  # F6: the wall, the operator's display, the wall, ...
  moved=0
  for press in $(seq 1 "$presses"); do
    alive || break
    pressed=$(date +%s%N)
    x xdotool windowactivate --sync "$window" key F6 >/dev/null 2>&1 || true
    if [ $((press % 2)) -eq 1 ]; then target=$operator; else target=$wall; fi
    stands_on "$target" && moved=$((moved + 1))
    rest=$((1000 - ($(date +%s%N) - pressed) / 1000000))
    [ "$rest" -gt 0 ] && sleep "$(awk -v ms="$rest" 'BEGIN { print ms / 1000 }')"
  done
  if [ "$(geometry)" != "$wall" ]; then # an odd number of presses: back to the wall first
    x xdotool windowactivate --sync "$window" key F6 >/dev/null 2>&1 || true
    stands_on "$wall" || true
  fi
  sleep 30
  after_presses=$(memory_now)
  [ "$heap" = yes ] && heap_at+=("after the presses|$(heap_now)")

  # The wall's display unplugged and plugged in again.
  followed=0
  for replug in $(seq 1 "$replugs"); do
    alive || break
    x xrandr --delmonitor M1 >/dev/null
    went=no
    stands_on "$operator" && went=yes
    sleep 1
    x xrandr --setmonitor M1 "$wall_monitor" none >/dev/null
    stands_on "$wall" && [ "$went" = yes ] && followed=$((followed + 1))
    sleep 1
  done
  sleep 30
  after_replugs=$(memory_now)
  [ "$heap" = yes ] && heap_at+=("after the replugs|$(heap_now)")
  recoveries=$(heartbeat watchdog_recoveries)
  x xdotool key Escape >/dev/null 2>&1 || true
  wait "$show_pid" 2>/dev/null && code=0 || code=$?
  pids=()

  echo "soak: command: $command"
  echo "soak: commit $commit, build $build; $(nproc) processors" \
    "($(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)), held to: $cpus;" \
    "$(uname -sr)"
  awk -v settle=5 -v end="$show_end" -v presses="$after_presses" -v replugs="$after_replugs" \
    -v np="$presses" -v moved="$moved" -v nr="$replugs" -v followed="$followed" \
    -v freezes="$freezes" -v recoveries="${recoveries:--}" -v code="$code" '
    function mb(kb) { return kb / 1024 }
    NR > 1 { rss[$1] = $2; anon[$1] = $3; last = $1; threads = $6; fds = $7 }
    NR == 2 { threads0 = $6; fds0 = $7 }
    END {
      hours = (last - settle) / 60
      n = 0; sx = 0; sy = 0; sxx = 0; sxy = 0; top = 0
      for (m = settle; m <= last; m++) {
        if (!(m in rss)) continue
        n++; sx += m; sy += rss[m]; sxx += m * m; sxy += m * rss[m]
        if (rss[m] > top) top = rss[m]
      }
      slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) * 60 / 1024 : 0
      growth = hours > 0 ? mb(rss[last] - rss[settle]) / hours : 0
      anon_growth = hours > 0 ? mb(anon[last] - anon[settle]) / hours : 0
      printf "show: %d minutes; RSS %.1f MB at minute 1, %.1f MB at minute %d, %.1f MB at minute %d (highest %.1f MB)\n",
        last, mb(rss[1]), mb(rss[settle]), settle, mb(rss[last]), last, mb(top)
      printf "show: growth after minute %d: %.2f MB/h (target < 2: %s); least-squares %.2f MB/h; anonymous memory %.2f MB/h\n",
        settle, growth, growth < 2 ? "met" : "NOT MET", slope, anon_growth
      split(end, e, " "); split(presses, p, " "); split(replugs, r, " ")
      printf "F6: %d presses, %d moves seen; RSS %.1f -> %.1f MB (%+.1f MB)\n",
        np, moved, mb(e[1]), mb(p[1]), mb(p[1] - e[1])
      printf "replugs: %d, the show went and came back %d times; RSS %.1f -> %.1f MB (%+.1f MB)\n",
        nr, followed, mb(p[1]), mb(r[1]), mb(r[1] - p[1])
      printf "F6 and replugs together: %+.1f MB (target < 10: %s)\n", mb(r[1] - e[1]),
        mb(r[1] - e[1]) < 10 ? "met" : "NOT MET"
      printf "freezes (heartbeats without frames) %d, watchdog recoveries %s, threads %d -> %d, open files %d -> %d, exit code %s\n",
        freezes, recoveries, threads0, threads, fds0, fds, code
    }' "$log"
  for line in "${heap_at[@]}"; do # glibc's figures: what the program has allocated, and
    # what the allocator holds for it (the difference is kept free in its heaps)
    read -r in_use held_kb <<<"${line#*|}"
    awk -v label="${line%%|*}" -v u="$in_use" -v h="$held_kb" 'BEGIN {
      if (u == "-") printf "heap %s: not read (gdb)\n", label
      else printf "heap %s: in use %.1f MB, held by the allocator %.1f MB\n", label, u / 1024, h / 1024 }'
  done
  echo "soak: each minute in $log"
fi
