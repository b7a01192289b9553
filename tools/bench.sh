#!/usr/bin/env bash
# Playback benchmark: Vorlune's show window against mpv (--vo=x11, software decoding) full
# screen on an Xvfb of each clip's size, and the FFmpeg decode-to-BGRA floor. Not part of the
# test suite. Prints one table; per-run lines go to build/bench/runs.txt.
#
# Usage: tools/bench.sh [RUNS]   (RUNS alternating runs of each player per clip, default 2)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2}
out=$top/build/bench
clips=$out/clips
mkdir -p "$clips"

bash "$top/tools/install-deps.sh"
if ! command -v mpv >/dev/null || [ ! -x /usr/bin/time ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mpv time >/dev/null
fi
bash "$top/tools/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
bench=$top/build/bin/vorlune_bench

# name  size  fps  seconds  wall-seconds-per-run
clip_rows=(
  "1080p25 1920x1080 25 60 20"
  "1080p60 1920x1080 60 20 15"
  "2160p30 3840x2160 30 20 15"
  "loop4s 1920x1080 25 4 44"
)

make_clip() { # name size fps seconds
  local file=$clips/$1.mp4
  [ -f "$file" ] && return
  echo "bench: making $1" >&2
  ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=$2:rate=$3" -t "$4" \
    -c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p -an -y "$file.part.mp4"
  mv "$file.part.mp4" "$file"
}

ticks=$(getconf CLK_TCK)
cpu_of() { # pid -> CPU seconds (user + system) so far
  awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$1/stat"
}

display=:3
xvfb_pid=""
wm_pid=""
start_display() { # size
  Xvfb $display -screen 0 "$1x24" -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do xdpyinfo -display $display >/dev/null 2>&1 && break; sleep 0.1; done
  DISPLAY=$display openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  sleep 1
}
stop_display() {
  kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true
  wait "$wm_pid" "$xvfb_pid" 2>/dev/null || true
}
trap stop_display EXIT

runs_file=$out/runs.txt
: > "$runs_file"
declare -A total
record() { # key value: sums per clip/player for the table
  total[$1]=$(awk -v a="${total[$1]:-0}" -v b="$2" 'BEGIN { print a + b }')
}

for row in "${clip_rows[@]}"; do
  read -r name size fps seconds wall <<<"$row"
  make_clip "$name" "$size" "$fps" "$seconds"
  clip=$clips/$name.mp4
  start_display "$size"

  # The floor: FFmpeg decoding the whole clip and converting it to BGRA, per second of show.
  floor=$( { /usr/bin/time -f "%U %S" ffmpeg -hide_banner -loglevel error -threads 0 -i "$clip" \
    -pix_fmt bgra -f null - ; } 2>&1 | tail -1 | awk -v s="$seconds" '{ print ($1 + $2) / s }')
  echo "$name floor cpu_per_s=$floor" >>"$runs_file"
  total[$name.floor]=$floor

  for run in $(seq "$runs"); do
    # mpv
    x0=$(cpu_of "$xvfb_pid")
    rm -f "$out/mpv.out"
    # mpv ends itself a second after the wall time (its script); CPU and memory are read at
    # the wall time, like the benchmark player's own.
    DISPLAY=$display VORLUNE_MPV_STATS=$out/mpv.out VORLUNE_MPV_SECONDS=$((wall + 1)) \
      mpv --no-config --fs --loop-file=inf --no-audio --vo=x11 --hwdec=no --no-terminal \
      --script="$top/bench/mpv-stats.lua" "$clip" >/dev/null 2>&1 &
    pid=$!
    sleep "$wall"
    cpu=$(cpu_of "$pid")
    rss=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
    x1=$(cpu_of "$xvfb_pid")
    wait "$pid" 2>/dev/null || true
    drops=$(grep -o 'vo_drops=[0-9?]*' "$out/mpv.out" 2>/dev/null | cut -d= -f2 || true)
    echo "$name mpv run=$run cpu_s=$cpu xvfb_s=$(awk -v a="$x0" -v b="$x1" 'BEGIN{print b-a}') rss_kb=$rss vo_drops=${drops:-?}" >>"$runs_file"
    record "$name.mpv.cpu" "$(awk -v c="$cpu" -v w="$wall" 'BEGIN { print c / w }')"
    record "$name.mpv.xvfb" "$(awk -v a="$x0" -v b="$x1" -v w="$wall" 'BEGIN { print (b - a) / w }')"
    record "$name.mpv.rss" "$rss"
    record "$name.mpv.drops" "${drops:-0}"

    # Vorlune
    x0=$(cpu_of "$xvfb_pid")
    step=$((1000000 / fps))
    line=$(DISPLAY=$display QT_QPA_PLATFORM=xcb "$bench" "$clip" "$wall" "$step" \
      "$((seconds * 1000000))" 2>/dev/null | tail -1)
    x1=$(cpu_of "$xvfb_pid")
    echo "$name vorlune run=$run xvfb_s=$(awk -v a="$x0" -v b="$x1" 'BEGIN{print b-a}') $line" >>"$runs_file"
    get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
    record "$name.ours.cpu" "$(awk -v c="$(get cpu_s)" -v w="$wall" 'BEGIN { print c / w }')"
    record "$name.ours.xvfb" "$(awk -v a="$x0" -v b="$x1" -v w="$wall" 'BEGIN { print (b - a) / w }')"
    record "$name.ours.rss" "$(get rss_kb)"
    record "$name.ours.drops" "$(get never_painted)"
    record "$name.ours.fps" "$(get delivered_fps)"
    record "$name.ours.gap" "$(get max_gap_ms)"
    record "$name.ours.hold" "$(get max_loop_hold_ms)"
    record "$name.ours.missing" "$(get missing)"
  done
  stop_display
done

# The table: means over the runs.
printf '\n%-8s %-8s %9s %7s %7s %7s %8s %6s %8s %8s %7s\n' clip player "cpu/s" "xvfb/s" \
  "/floor" "/mpv" fps drops "gap ms" "hold ms" "RSS MB"
for row in "${clip_rows[@]}"; do
  read -r name _ <<<"$row"
  awk -v n="$name" -v r="$runs" -v fl="${total[$name.floor]}" \
    -v mc="${total[$name.mpv.cpu]}" -v mx="${total[$name.mpv.xvfb]}" -v mr="${total[$name.mpv.rss]}" \
    -v md="${total[$name.mpv.drops]}" \
    -v oc="${total[$name.ours.cpu]}" -v ox="${total[$name.ours.xvfb]}" -v orss="${total[$name.ours.rss]}" \
    -v od="${total[$name.ours.drops]}" -v of="${total[$name.ours.fps]}" -v og="${total[$name.ours.gap]}" \
    -v oh="${total[$name.ours.hold]}" -v om="${total[$name.ours.missing]}" 'BEGIN {
      mcpu = mc / r; mxv = mx / r; ocpu = oc / r; oxv = ox / r
      printf "%-8s %-8s %9s %7s %7s %7s %8s %6s %8s %8s %7s\n", n, "floor", sprintf("%.2f", fl), "-", "1.00", "-", "-", "-", "-", "-", "-"
      printf "%-8s %-8s %9.2f %7.2f %7.2f %7s %8s %6d %8s %8s %7.0f\n", n, "mpv", mcpu, mxv, (mcpu + mxv) / fl, "1.00", "-", md / r, "-", "-", mr / r / 1024
      printf "%-8s %-8s %9.2f %7.2f %7.2f %7.2f %8.2f %6d %8.1f %8s %7.0f\n", n, "vorlune", ocpu, oxv, (ocpu + oxv) / fl, (ocpu + oxv) / (mcpu + mxv), of / r, od / r, og / r, (n == "loop4s" ? sprintf("%.1f", oh / r) : "-"), orss / r / 1024
      if (om > 0) printf "%-8s %-8s   %d frames of the clip never delivered over %d runs\n", n, "vorlune", om, r
    }'
done
