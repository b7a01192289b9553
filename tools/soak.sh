#!/usr/bin/env bash
# Soak: the loop of both windows over thousands of restarts per codec, beside a CPU hog, and
# the launcher's real show for a long run. Not part of the test suite; prints its figures.
#
# Usage: tools/soak.sh [--restarts N] [--show-minutes M] [--skip-loops] [--skip-show]
#   --restarts N      loop restarts per codec and window (default 2000)
#   --show-minutes M  how long the launcher's show runs (default 30)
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
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
restarts=2000
show_minutes=30
loops=yes
show=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --restarts) restarts=$2; shift 2 ;;
    --show-minutes) show_minutes=$2; shift 2 ;;
    --skip-loops) loops=no; shift ;;
    --skip-show) show=no; shift ;;
    *) echo "soak: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if ! [[ $restarts =~ ^[0-9]+$ && $show_minutes =~ ^[0-9]+$ ]]; then
  echo "soak: --restarts and --show-minutes take whole numbers" >&2
  exit 2
fi

out=$top/build/soak
clips=$out/clips
mkdir -p "$clips"
bash "$top/tools/install-deps.sh" >/dev/null
bash "$top/tools/lib/build.sh" "$top/build" >/dev/null
soak=$top/build/bin/vorlune_soak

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
  DISPLAY=$display QT_QPA_PLATFORM=xcb LOCALAPPDATA=$state "$top/build/bin/Vorlune" \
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
