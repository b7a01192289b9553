#!/usr/bin/env bash
# Playback benchmark: Vorlune's show window against mpv (--vo=x11, software decoding) full
# screen on an Xvfb of each clip's size, the FFmpeg decode-to-BGRA floor and FFmpeg decoding
# alone, and what libavcodec's own decoding threads cost inside Vorlune's run ("decoder": the
# part of its figure no conversion or painting can lower). Not part of the test suite. Prints
# one table; per-run lines go to build/bench/runs.txt.
#
# The playlist row plays three short clips of distinct colours in turn in the standalone player
# (playlist mode) and in mpv (--loop-playlist=inf --prefetch-playlist=yes), captures the screen
# losslessly at 50 frames a second and measures every scene change with bench/scenechange.py:
# how long the outgoing scene's last frame stayed before the next scene's first frame, and
# whether anything else (black, a mixed picture) was painted between.
#
# The loop rows play a one-second clip with its frame number (25 frames, 25 fps) in an endless
# loop in the standalone player (precomposed) and in mpv (--loop-file=inf), capture the screen
# the same way and measure every seam with bench/scenechange.py --loop: how long the clip's last
# frame stayed before its first frame came back, how long that first frame stayed, and the
# loop's period. Once on a quiet
# machine, once beside two CPU hogs.
#
# The timing rows loop a 4 s 25 fps clip (1920x1080) 30 times in each player, at normal load
# and with two CPU hogs (`yes`) beside it: mpv, Vorlune, and Vorlune with Debian's FFmpeg plugin
# in place of its own (backend/), for comparison. From each frame's arrival (vorlune_bench's
# frame log; mpv's position changes, bench/mpv-stats.lua) bench/looptiming.py measures the
# loop's wall-clock period (first frame of one pass to the first of the next) and, apart from
# the loop's seam, the mean frame period within a pass. Then the built launcher's show runs for
# a minute at each load and its heartbeat's frames_last_10s is read from status.json. The table
# gives the machine's load average (1 minute) at the end of each player's run, hogs counted.
# VORLUNE_TIMING_LOADS chooses the loads (default "normal hogs").
#
# The pass start row loops a 4 s clip of heavy video, ProRes 4444 (yuva444p10le) at 3840x2160
# and 25 fps (FFmpeg's moving test pattern), full screen on an Xvfb of its size, and gives every
# frame's time on screen (from vorlune_bench's frame log: the arrival of the next frame), pass by
# pass, with bench/passframes.py: the longest time of a pass's first ten frames and of the
# others, and how many stayed more than 1.5 frame times (60 ms). It runs the build of this tree
# ("after") and, when VORLUNE_BENCH_BEFORE names a commit, that commit's vorlune_bench ("before";
# built once into build/bench/before-COMMIT from `git archive`), taking turns, in the same run.
#
# Usage: tools/bench.sh [RUNS] [ROWS]   (RUNS alternating runs of each player per clip, default
#        2; ROWS "all" (default), "clips", "playlist", "loop", "timing" or "passstart"; the
#        timing rows run once). On a machine of more than two processors the run holds itself to
#        two (VORLUNE_BENCH_CPUS chooses them, "all" for none).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-2}
rows=${2:-all}
case $rows in all|clips|playlist|loop|timing|passstart) ;; *) echo "bench: ROWS must be all, clips, playlist, loop, timing or passstart, not '$rows'" >&2; exit 2 ;; esac
# Two processors, as on the project's CI kind of machine: on a machine with more, the whole run
# (both players, Xvfb, FFmpeg's floor) is held to two of them, the last two it may use unless
# VORLUNE_BENCH_CPUS names them ("4,5"; "all": no hold).
if [ -z "${VORLUNE_BENCH_HELD:-}" ] && [ "${VORLUNE_BENCH_CPUS:-}" != all ] && [ "$(nproc)" -gt 2 ]; then
  cpus=${VORLUNE_BENCH_CPUS:-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[-2:])))')}
  echo "bench: held to processors $cpus of $(nproc)" >&2
  VORLUNE_BENCH_HELD=$cpus exec taskset -c "$cpus" bash "$0" "$@"
fi
out=$top/build/bench
clips=$out/clips
mkdir -p "$clips"

bash "$top/tools/install-deps.sh"
if ! command -v mpv >/dev/null || [ ! -x /usr/bin/time ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mpv time >/dev/null
fi
bash "$top/tools/lib/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
bench=$top/build/bin/vorlune_bench

# name  picture  clip-size  fps  seconds  wall-seconds-per-run  [display-size  pixel-format]
# (the display is the clip's size and the format yuv420p unless given). The picture is "show",
# the show's own video (media/veggshow.mp4) made into the clip's size, rate and format, or
# "testsrc", FFmpeg's moving test pattern: a stress for the decoder, whose cost then outweighs
# everything else in both players (the "decode" column: FFmpeg decoding the clip alone, per
# second of show). The show on the usual display sizes, the show in 4K on a 1080p display, and
# in 4:4:4 and 10-bit at its own size: CPU beside mpv's on the same display. The format "hlg"
# is the show as a phone records it: HEVC 10-bit 4:2:0, tagged BT.2020 and HLG (ARIB STD-B67),
# which Vorlune tone maps to SDR (player/video/tonemap.h).
clip_rows=(
  "1080p25 show 1920x1080 25 20 20"
  "on1280 show 1920x1080 25 20 20 1280x800"
  "on1366 show 1920x1080 25 20 20 1366x768"
  "on2560 show 1920x1080 25 20 20 2560x1440"
  "on3840 show 1920x1080 25 20 20 3840x2160"
  "4Kon1080 show 3840x2160 25 20 15 1920x1080"
  "yuv444p show 1920x1080 25 20 20 1920x1080 yuv444p"
  "p10 show 1920x1080 25 20 20 1920x1080 yuv420p10le"
  "422p10 show 1920x1080 25 20 20 1920x1080 yuv422p10le"
  "hlg1080 show 1920x1080 25 20 20 1920x1080 hlg"
  "1080p60 show 1920x1080 60 20 15"
  "test1080 testsrc 1920x1080 25 60 20"
  "test60 testsrc 1920x1080 60 20 15"
  "test2160 testsrc 3840x2160 30 20 15"
  "testhlg testsrc 1920x1080 25 20 20 1920x1080 hlg"
  "loop4s testsrc 1920x1080 25 4 44"
)
[ -n "${VORLUNE_BENCH_ROWS:-}" ] && { # a few rows by name: VORLUNE_BENCH_ROWS="on1280 yuv444p"
  wanted=(); for row in "${clip_rows[@]}"; do
    for name in $VORLUNE_BENCH_ROWS; do [ "${row%% *}" = "$name" ] && wanted+=("$row"); done
  done; clip_rows=("${wanted[@]}"); }

make_clip() { # file size fps seconds pixel-format [picture: testsrc (default) or show]
  local file=$1 input
  [ -f "$file" ] && return
  echo "bench: making $(basename "$file")" >&2
  if [ "${6:-testsrc}" = show ]; then
    input=(-i "$top/media/veggshow.mp4" -vf "scale=${2/x/:},fps=$3")
  else
    input=(-f lavfi -i "testsrc2=size=$2:rate=$3")
  fi
  local encoder=(-c:v libx264 -preset veryfast -crf 20 -pix_fmt "$5")
  if [ "$5" = hlg ]; then
    encoder=(-c:v libx265 -preset veryfast -crf 20 -pix_fmt yuv420p10le -x265-params log-level=error
      -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc -color_range tv)
  fi
  ffmpeg -hide_banner -loglevel error "${input[@]}" -t "$4" "${encoder[@]}" -an -y "$file.part.mp4"
  mv "$file.part.mp4" "$file"
}

ticks=$(getconf CLK_TCK)
settle=5 # seconds of each clip row's start left out of its CPU figure
cpu_of() { # pid -> CPU seconds (user + system) so far
  awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$1/stat"
}
decoder_of() { # pid -> CPU seconds so far of its threads that kept the process's name (but the
  # first): libavcodec's decoding threads (Qt's and the backend's own threads carry names)
  local task sum=0 comm
  comm=$(cat "/proc/$1/comm")
  for task in /proc/"$1"/task/*; do
    [ "${task##*/}" = "$1" ] && continue
    [ "$(cat "$task/comm" 2>/dev/null)" = "$comm" ] || continue
    sum=$((sum + $(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)))
  done
  awk -v n="$sum" 'BEGIN { print n / 1e9 }'
}

display=""
source "$top/tools/lib/xvfb.sh"
start_display() { # size; on a display number no other server holds
  xvfb_start --size "$1"
  display=$xvfb_display
}
stop_display() { xvfb_stop; }
trap stop_display EXIT

runs_file=$out/runs.txt
echo "processors=${VORLUNE_BENCH_HELD:-all of $(nproc)}" > "$runs_file"
declare -A total
record() { # key value: sums per clip/player for the table
  total[$1]=$(awk -v a="${total[$1]:-0}" -v b="$2" 'BEGIN { print a + b }')
}

# The timing rows (see the top).
timing_loops=30
hogs=()
stop_hogs() {
  local hog
  [ ${#hogs[@]} -gt 0 ] || return 0
  for hog in "${hogs[@]}"; do kill "$hog" 2>/dev/null || true; done
  wait "${hogs[@]}" 2>/dev/null || true
  hogs=()
}
trap 'stop_hogs; stop_display' EXIT
timing_rows() {
  local name=loop4s size=1920x1080 fps=25 seconds=4
  # Room for 30 loops of a player a fifth slower than the clip.
  local clip=$clips/$name.mp4 wall=$((seconds * (timing_loops + 2) * 6 / 5 + 4)) load player line
  make_clip "$clip" "$size" "$fps" "$seconds" yuv420p
  # vorlune_bench in a folder of its own without plugins/: Qt takes Debian's FFmpeg plugin.
  mkdir -p "$out/debian-backend"
  cp "$bench" "$out/debian-backend/"
  local timing_file=$out/timing.txt
  : >"$timing_file"
  start_display "$size"
  for load in ${VORLUNE_TIMING_LOADS:-normal hogs}; do
    hogs=()
    if [ "$load" = hogs ]; then
      for _ in 1 2; do
        yes >/dev/null &
        hogs+=($!)
      done
    fi
    for player in mpv vorlune debian; do
      local log=$out/frames-$load-$player.txt
      rm -f "$log"
      if [ "$player" = mpv ]; then
        DISPLAY=$display VORLUNE_MPV_FRAMES=$log VORLUNE_MPV_SECONDS=$wall \
          mpv --no-config --fs --loop-file=inf --no-audio --vo=x11 --hwdec=no --no-terminal \
          --script="$top/bench/mpv-stats.lua" "$clip" >/dev/null 2>&1 || true
      else
        local program=$bench
        [ "$player" = debian ] && program=$out/debian-backend/vorlune_bench
        DISPLAY=$display QT_QPA_PLATFORM=xcb "$program" "$clip" "$wall" "$((1000000 / fps))" \
          "$((seconds * 1000000))" "$log" >/dev/null 2>&1 || true
      fi
      line="$(python3 "$top/bench/looptiming.py" "$log" "$seconds" "$fps" "$timing_loops" || true) load_average=$(cut -d' ' -f1 /proc/loadavg)"
      echo "$load $player $line" | tee -a "$runs_file" >>"$timing_file"
    done

    # The launcher's show (media/veggshow.mp4) and its heartbeat, read every second.
    local state=$out/heartbeat-$load
    rm -rf "$state"
    mkdir -p "$state"
    DISPLAY=$display QT_QPA_PLATFORM=xcb LOCALAPPDATA=$state "$top/build/bin/Vorlune" \
      >/dev/null 2>&1 &
    local show=$!
    : >"$state/beats.txt"
    for _ in $(seq 75); do
      sleep 1
      [ -f "$state/Vorlune/status.json" ] && tr -d '\n' <"$state/Vorlune/status.json" >>"$state/beats.txt" &&
        echo >>"$state/beats.txt"
    done
    kill -TERM "$show" 2>/dev/null || true
    wait "$show" 2>/dev/null || true
    line=$(python3 - "$state/beats.txt" <<'PYTHON'
import json, sys
from datetime import datetime
beats = {}
for text in open(sys.argv[1], encoding="utf-8"):
    try:
        beat = json.loads(text)
    except ValueError:
        continue
    if beat.get("phase") == "PLAYING":
        beats[beat["time"]] = beat["frames_last_10s"]
times = sorted(beats)
# The first beat counts from the start of the show: only whole intervals between beats.
pairs = [(beats[b], (datetime.fromisoformat(b) - datetime.fromisoformat(a)).total_seconds())
         for a, b in zip(times, times[1:])]
frames = " ".join(str(f) for f, _ in pairs)
intervals = " ".join(f"{s:.2f}" for _, s in pairs)
rate = sum(f for f, _ in pairs) / sum(s for _, s in pairs) if pairs else 0
print(f"beats={len(pairs)} frames_last_10s=[{frames}] intervals_s=[{intervals}] fps={rate:.2f}")
PYTHON
)
    echo "$load heartbeat $line load_average=$(cut -d' ' -f1 /proc/loadavg)" |
      tee -a "$runs_file" >>"$timing_file"
    stop_hogs
  done
  stop_display

  printf '\nLooping a %s s %s fps clip (%s) %d times; targets: period within one frame (%d ms) of %s s\nat normal load, within 1 %% with two CPU hogs\n' \
    "$seconds" "$fps" "$size" "$timing_loops" "$((1000 / fps))" "$seconds"
  printf '%-7s %-16s %10s %9s %8s %10s %11s %13s %13s %8s %6s\n' load player "period ms" "off ms" \
    "off %" "min ms" "max ms" "pass frame ms" "pass frame %" "seam ms" "load"
  local label
  while read -r load player line; do
    [ "$player" = heartbeat ] && continue
    case $player in mpv) label=mpv ;; vorlune) label=Vorlune ;; debian) label="Vorlune, Debian" ;; esac
    get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
    if [ -z "$(get period_ms)" ]; then
      printf '%-7s %-16s %s\n' "$load" "$label" "no figures: $line"
      continue
    fi
    printf '%-7s %-16s %10s %9s %8s %10s %11s %13s %13s %8s %6s\n' "$load" "$label" "$(get period_ms)" \
      "$(get period_off_ms)" "$(get period_off_pct)" "$(get period_min_ms)" "$(get period_max_ms)" \
      "$(get pass_frame_ms)" "$(get pass_frame_off_pct)" "$(get seam_ms)" "$(get load_average)"
  done <"$timing_file"
  printf '\nThe launcher'"'"'s show (media/veggshow.mp4, 25 fps), heartbeats of a minute:\n'
  grep ' heartbeat ' "$timing_file" | sed 's/ heartbeat / /'
}

if [ "$rows" = timing ]; then
  timing_rows
  exit 0
fi

# The pass start row (see the top).
passstart_rows() {
  local size=3840x2160 fps=25 seconds=4 wall=48 clip=$clips/prores4444-3840x2160-25-4.mov
  if [ ! -f "$clip" ]; then
    echo "bench: making $(basename "$clip")" >&2
    ffmpeg -hide_banner -loglevel error -f lavfi -i "testsrc2=size=$size:rate=$fps" -t "$seconds" \
      -c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le -an -y "$clip.part.mov"
    mv "$clip.part.mov" "$clip"
  fi
  local after_commit before="" before_commit="" builds=(after)
  after_commit=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)
  git -C "$top" diff --quiet HEAD 2>/dev/null || after_commit="$after_commit+changes"
  if [ -n "${VORLUNE_BENCH_BEFORE:-}" ]; then
    before_commit=$(git -C "$top" rev-parse --short "$VORLUNE_BENCH_BEFORE")
    before=$out/before-$before_commit
    if [ ! -x "$before/build/bin/vorlune_bench" ]; then
      echo "bench: building vorlune_bench of $before_commit in $before" >&2
      rm -rf "$before"
      mkdir -p "$before/src"
      git -C "$top" archive "$before_commit" | tar -x -C "$before/src"
      bash "$before/src/tools/lib/build.sh" --target vorlune_bench "$before/build" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    builds=(before after)
  fi
  local machine
  machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), processors ${VORLUNE_BENCH_HELD:-all} of $(getconf _NPROCESSORS_ONLN)"
  local pass_file=$out/passstart.txt build program commit log line
  : >"$pass_file"
  start_display "$size"
  for run in $(seq "$runs"); do
    for build in "${builds[@]}"; do
      if [ "$build" = before ]; then
        program=$before/build/bin/vorlune_bench commit=$before_commit
      else
        program=$bench commit=$after_commit
      fi
      log=$out/passstart-$build-$run.txt
      rm -f "$log"
      DISPLAY=$display QT_QPA_PLATFORM=xcb "$program" "$clip" "$wall" "$((1000000 / fps))" \
        "$((seconds * 1000000))" "$log" >/dev/null 2>&1 || true
      echo "passstart $build run=$run commit=$commit load_average=$(cut -d' ' -f1 /proc/loadavg)"
      python3 "$top/bench/passframes.py" --print "$log" "$fps" "$build" | sed '$d'
      line="$(python3 "$top/bench/passframes.py" "$log" "$fps" "$build" || true) load_average=$(cut -d' ' -f1 /proc/loadavg)"
      echo "$line"
      echo "passstart run=$run commit=$commit $line" >>"$runs_file"
      echo "$run $commit $line" >>"$pass_file"
    done
  done
  stop_display

  printf '\nThe start of a pass: a 4 s ProRes 4444 loop, 3840x2160, 25 fps, %d s a run; frames on screen\nmore than 1.5 frame times (60 ms); %s\n' "$wall" "$machine"
  printf '%-7s %-4s %-16s %7s %16s %12s %14s %10s %14s %8s %6s\n' build run commit passes \
    "first 10 max ms" "first 10 >60" "others max ms" "others >60" "worst frame" "mean ms" load
  local run_number label
  while read -r run_number commit label line; do
    get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
    printf '%-7s %-4s %-16s %7s %16s %12s %14s %10s %14s %8s %6s\n' "$label" "$run_number" "$commit" \
      "$(get passes)" "$(get first10_max_ms)" "$(get first10_over)" "$(get rest_max_ms)" \
      "$(get rest_over)" "$(get worst_at)" "$(get mean_ms)" "$(get load_average)"
  done <"$pass_file"
}

if [ "$rows" = passstart ]; then
  passstart_rows
  exit 0
fi

[ "$rows" = playlist ] || [ "$rows" = loop ] && clip_rows=()
for row in "${clip_rows[@]}"; do
  read -r name picture size fps seconds wall screen format <<<"$row"
  screen=${screen:-$size}
  format=${format:-yuv420p}
  clip=$clips/$picture-$size-$fps-$seconds-$format.mp4
  make_clip "$clip" "$size" "$fps" "$seconds" "$format" "$picture"
  echo "$name load_average=$(cut -d' ' -f1-3 /proc/loadavg)" >>"$runs_file"
  start_display "$screen"

  # The floor: FFmpeg decoding the whole clip and converting it to BGRA, per second of show.
  floor=$( { /usr/bin/time -f "%U %S" ffmpeg -hide_banner -loglevel error -threads 0 -i "$clip" \
    -pix_fmt bgra -f null - ; } 2>&1 | tail -1 | awk -v s="$seconds" '{ print ($1 + $2) / s }')
  echo "$name floor cpu_per_s=$floor" >>"$runs_file"
  total[$name.floor]=$floor
  # Decoding alone (what every player that decodes in software spends at least).
  decode=$( { /usr/bin/time -f "%U %S" ffmpeg -hide_banner -loglevel error -threads 0 -i "$clip" \
    -f null - ; } 2>&1 | tail -1 | awk -v s="$seconds" '{ print ($1 + $2) / s }')
  echo "$name decode cpu_per_s=$decode" >>"$runs_file"
  total[$name.decode]=$decode

  for run in $(seq "$runs"); do
    # CPU is counted from `settle` seconds after the start to the wall time, for both players:
    # an installation's show runs for hours, and what it costs is its steady state (the start,
    # opening files and decoders, is a one-off; the runs file keeps the whole run's figure too).
    # mpv
    rm -f "$out/mpv.out"
    # mpv ends itself a second after the wall time (its script); CPU and memory are read at
    # the wall time, like the benchmark player's own.
    DISPLAY=$display VORLUNE_MPV_STATS=$out/mpv.out VORLUNE_MPV_SECONDS=$((wall + 1)) \
      mpv --no-config --fs --loop-file=inf --no-audio --vo=x11 --hwdec=no --no-terminal \
      --script="$top/bench/mpv-stats.lua" "$clip" >/dev/null 2>&1 &
    pid=$!
    sleep "$settle"
    c0=$(cpu_of "$pid")
    x0=$(cpu_of "$xvfb_pid")
    sleep "$((wall - settle))"
    cpu=$(cpu_of "$pid")
    rss=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
    x1=$(cpu_of "$xvfb_pid")
    wait "$pid" 2>/dev/null || true
    drops=$(grep -o 'vo_drops=[0-9?]*' "$out/mpv.out" 2>/dev/null | cut -d= -f2 || true)
    echo "$name mpv run=$run cpu_s=$cpu steady_cpu_s=$(awk -v a="$c0" -v b="$cpu" 'BEGIN{print b-a}') xvfb_s=$(awk -v a="$x0" -v b="$x1" 'BEGIN{print b-a}') rss_kb=$rss vo_drops=${drops:-?}" >>"$runs_file"
    record "$name.mpv.cpu" "$(awk -v a="$c0" -v c="$cpu" -v w="$((wall - settle))" 'BEGIN { print (c - a) / w }')"
    record "$name.mpv.xvfb" "$(awk -v a="$x0" -v b="$x1" -v w="$((wall - settle))" 'BEGIN { print (b - a) / w }')"
    record "$name.mpv.rss" "$rss"
    record "$name.mpv.drops" "${drops:-0}"

    # Vorlune
    step=$((1000000 / fps))
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$bench" "$clip" "$wall" "$step" \
      "$((seconds * 1000000))" >"$out/ours.out" 2>/dev/null &
    pid=$!
    sleep "$settle"
    c0=$(cpu_of "$pid")
    x0=$(cpu_of "$xvfb_pid")
    d0=$(decoder_of "$pid")
    sleep "$((wall - settle - 1))"
    d1=$(decoder_of "$pid")
    wait "$pid" 2>/dev/null || true
    x1=$(cpu_of "$xvfb_pid")
    line=$(tail -1 "$out/ours.out")
    echo "$name vorlune run=$run steady_cpu_s=$(awk -v a="$c0" -v b="$(sed -n 's/.*\bcpu_s=\([^ ]*\).*/\1/p' <<<"$line")" 'BEGIN{print b-a}') xvfb_s=$(awk -v a="$x0" -v b="$x1" 'BEGIN{print b-a}') decoder_s=$(awk -v a="$d0" -v b="$d1" 'BEGIN{print b-a}') $line" >>"$runs_file"
    get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
    record "$name.ours.cpu" "$(awk -v a="$c0" -v c="$(get cpu_s)" -v w="$((wall - settle))" 'BEGIN { print (c - a) / w }')"
    record "$name.ours.xvfb" "$(awk -v a="$x0" -v b="$x1" -v w="$((wall - settle))" 'BEGIN { print (b - a) / w }')"
    record "$name.ours.decoder" "$(awk -v a="$d0" -v b="$d1" -v w="$((wall - settle - 1))" 'BEGIN { print (b - a) / w }')"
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
[ ${#clip_rows[@]} -gt 0 ] && printf '\n%-8s %-8s %9s %7s %7s %7s %8s %6s %8s %8s %7s\n' clip player "cpu/s" "xvfb/s" \
  "/floor" "/mpv" fps drops "gap ms" "hold ms" "RSS MB"
for row in "${clip_rows[@]}"; do
  read -r name _ <<<"$row"
  awk -v n="$name" -v r="$runs" -v fl="${total[$name.floor]}" -v dc="${total[$name.decode]}" -v ou="${total[$name.ours.decoder]}" \
    -v mc="${total[$name.mpv.cpu]}" -v mx="${total[$name.mpv.xvfb]}" -v mr="${total[$name.mpv.rss]}" \
    -v md="${total[$name.mpv.drops]}" \
    -v oc="${total[$name.ours.cpu]}" -v ox="${total[$name.ours.xvfb]}" -v orss="${total[$name.ours.rss]}" \
    -v od="${total[$name.ours.drops]}" -v of="${total[$name.ours.fps]}" -v og="${total[$name.ours.gap]}" \
    -v oh="${total[$name.ours.hold]}" -v om="${total[$name.ours.missing]}" 'BEGIN {
      mcpu = mc / r; mxv = mx / r; ocpu = oc / r; oxv = ox / r
      printf "%-8s %-8s %9s %7s %7s %7s %8s %6s %8s %8s %7s\n", n, "floor", sprintf("%.2f", fl), "-", "1.00", "-", "-", "-", "-", "-", "-"
      printf "%-8s %-8s %9s %7s %7.2f %7.2f %8s %6s %8s %8s %7s\n", n, "decode", sprintf("%.2f", dc), "-", dc / fl, dc / (mcpu + mxv), "-", "-", "-", "-", "-"
      printf "%-8s %-8s %9.2f %7.2f %7.2f %7s %8s %6d %8s %8s %7.0f\n", n, "mpv", mcpu, mxv, (mcpu + mxv) / fl, "1.00", "-", md / r, "-", "-", mr / r / 1024
      printf "%-8s %-8s %9.2f %7.2f %7.2f %7.2f %8.2f %6d %8.1f %8s %7.0f\n", n, "vorlune", ocpu, oxv, (ocpu + oxv) / fl, (ocpu + oxv) / (mcpu + mxv), of / r, od / r, og / r, (n == "loop4s" ? sprintf("%.1f", oh / r) : "-"), orss / r / 1024
      printf "%-8s %-8s %9.2f %7s %7.2f %7.2f %8s %6s %8s %8s %7s\n", n, "decoder", ou / r, "-", ou / r / fl, ou / r / (mcpu + mxv), "-", "-", "-", "-", "-"
      if (om > 0) printf "%-8s %-8s   %d frames of the clip never delivered over %d runs\n", n, "vorlune", om, r
    }'
  grep "^$name load_average=" "$runs_file" | sed 's/^/         /'
done

[ "$rows" = clips ] && exit 0

# Clips of one colour with their frame number as eight black or white blocks along the bottom
# edge (bench/scenechange.py reads them), at 25 fps, for a display of the clips' own size.
scene_size=320x180
numbered_clip() { # file colour frames
  [ -f "$1" ] && return
  local strip="drawbox=x=0:y=ih*5/6:w=iw:h=ih/6:color=black:t=fill" bit
  for bit in 0 1 2 3 4 5 6 7; do
    strip="$strip,drawbox=x=$bit*iw/8:y=ih*5/6:w=iw/8:h=ih/6:color=white:t=fill:enable='eq(mod(floor(n/$((1 << bit))),2),1)'"
  done
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi \
    -i "color=c=$2:size=$scene_size:rate=25" -frames:v "$3" \
    -vf "$strip" -c:v libx264 -preset veryfast -crf 10 -pix_fmt yuv420p -an -y "$1.part.mp4"
  mv "$1.part.mp4" "$1"
}

# Captures the display losslessly at 50 frames a second for CAPTURE_SECONDS while a player runs.
capture_seconds=30
# The standalone player runs from a folder of its own (its settings.json beside it), with the
# build tree's own FFmpeg backend: without plugins/ beside the executable it would fall back to
# Debian's plugin, whose clock runs slow and whose demuxer stops at the end of a file.
standalone_folder() { # folder
  cp "$top/build/bin/edderkopper_avspiller" "$1/"
  ln -sfn "$top/build/bin/plugins" "$1/plugins"
}

capture() { # file
  ffmpeg -nostdin -v error -f x11grab -draw_mouse 0 -framerate 50 -video_size "$scene_size" \
    -i "$display" -t "$capture_seconds" -c:v ffv1 -y "$1"
}

# The loop rows.
if [ "$rows" = all ] || [ "$rows" = loop ]; then
  loop_frames=25
  loop_dir=$out/loop
  mkdir -p "$loop_dir"
  numbered_clip "$loop_dir/loop.mp4" 0xff2020 "$loop_frames"
  standalone_folder "$loop_dir"
  cat >"$loop_dir/settings.json" <<'JSON'
{"mode": "precomposed", "video_file": "loop.mp4", "screen_index": 0}
JSON
  declare -A seam
  start_display "$scene_size"
  for load in quiet hogs; do
    hogs=()
    if [ "$load" = hogs ]; then
      yes >/dev/null &
      hogs+=($!)
      yes >/dev/null &
      hogs+=($!)
    fi
    for run in $(seq "$runs"); do
      for player in mpv vorlune; do
        if [ "$player" = mpv ]; then
          DISPLAY=$display mpv --no-config --fs --loop-file=inf --no-audio --vo=x11 --hwdec=no \
            --no-terminal "$loop_dir/loop.mp4" >/dev/null 2>&1 &
        else
          rm -f "$loop_dir/player.lock"
          DISPLAY=$display QT_QPA_PLATFORM=xcb "$loop_dir/edderkopper_avspiller" >/dev/null 2>&1 &
        fi
        pid=$!
        sleep 3
        capture "$loop_dir/capture.mkv"
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        line=$(python3 "$top/bench/scenechange.py" --loop "$loop_dir/capture.mkv" "$loop_frames" 40 | tail -1)
        echo "loop $load $player run=$run $line" >>"$runs_file"
        get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
        for key in changes max_hold_ms mean_hold_ms mean_first_hold_ms scene_ms lost_frames black_or_other; do
          seam[$load.$player.$key]=$(awk -v a="${seam[$load.$player.$key]:-0}" -v b="$(get $key)" -v k="$key" \
            'BEGIN { if (k == "max_hold_ms") print (b > a ? b : a); else print a + b }')
        done
      done
    done
    for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  done
  stop_display

  printf '\n%-10s %-8s %6s %12s %13s %15s %14s %10s %6s %12s\n' row player seams "max hold ms" \
    "mean hold ms" "mean (periods)" "first frame ms" "period ms" lost "black/other"
  for load in quiet hogs; do
    for player in mpv vorlune; do
      awk -v l="$load" -v p="$player" -v r="$runs" -v c="${seam[$load.$player.changes]}" \
        -v mx="${seam[$load.$player.max_hold_ms]}" -v mean="${seam[$load.$player.mean_hold_ms]}" \
        -v first="${seam[$load.$player.mean_first_hold_ms]}" \
        -v period="${seam[$load.$player.scene_ms]}" -v lost="${seam[$load.$player.lost_frames]}" \
        -v other="${seam[$load.$player.black_or_other]}" 'BEGIN {
          printf "%-10s %-8s %6d %12.1f %13.1f %15.2f %14.1f %10.1f %6d %12d\n", (l == "quiet" ? "loop" : "loop+hogs"), p, c, mx, mean / r, mean / r / 40, first / r, period / r, lost, other
        }'
    done
  done
fi
[ "$rows" = loop ] && exit 0

# The playlist row. Three clips of 2 s at 25 fps, each one colour with its frame number.
scene_frames=50
scene_dir=$out/playlist
mkdir -p "$scene_dir"
for colour in red:0xff2020 green:0x20ff20 blue:0x2020ff; do
  numbered_clip "$scene_dir/${colour%%:*}.mp4" "${colour#*:}" "$scene_frames"
done
standalone_folder "$scene_dir"
cat >"$scene_dir/settings.json" <<'JSON'
{"mode": "playlist", "screen_index": 0, "playlist": [{"title": "R", "file": "red.mp4"},
 {"title": "G", "file": "green.mp4"}, {"title": "B", "file": "blue.mp4"}]}
JSON

declare -A scene
start_display "$scene_size"
for run in $(seq "$runs"); do
  for player in mpv vorlune; do
    if [ "$player" = mpv ]; then
      DISPLAY=$display mpv --no-config --fs --loop-playlist=inf --prefetch-playlist=yes --no-audio \
        --vo=x11 --hwdec=no --no-terminal "$scene_dir/red.mp4" "$scene_dir/green.mp4" \
        "$scene_dir/blue.mp4" >/dev/null 2>&1 &
    else
      rm -f "$scene_dir/player.lock"
      DISPLAY=$display QT_QPA_PLATFORM=xcb "$scene_dir/edderkopper_avspiller" >/dev/null 2>&1 &
    fi
    pid=$!
    sleep 3
    capture "$scene_dir/capture.mkv"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    line=$(python3 "$top/bench/scenechange.py" "$scene_dir/capture.mkv" "$scene_frames" 40 | tail -1)
    echo "playlist $player run=$run $line" >>"$runs_file"
    get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
    for key in changes max_hold_ms mean_hold_ms holds_over_3_periods black_or_other lost_frames scene_ms; do
      scene[$player.$key]=$(awk -v a="${scene[$player.$key]:-0}" -v b="$(get $key)" -v k="$key" \
        'BEGIN { if (k == "max_hold_ms") print (b > a ? b : a); else print a + b }')
    done
  done
done
stop_display

printf '\n%-9s %-8s %8s %12s %13s %14s %13s %6s %9s\n' row player changes "max hold ms" \
  "mean hold ms" "holds > 120 ms" "black/other" lost "scene ms"
for player in mpv vorlune; do
  awk -v p="$player" -v r="$runs" -v c="${scene[$player.changes]}" -v mx="${scene[$player.max_hold_ms]}" \
    -v mean="${scene[$player.mean_hold_ms]}" -v over="${scene[$player.holds_over_3_periods]}" \
    -v black="${scene[$player.black_or_other]}" -v lost="${scene[$player.lost_frames]}" \
    -v sms="${scene[$player.scene_ms]}" 'BEGIN {
      printf "%-9s %-8s %8d %12.1f %13.1f %14d %13d %6d %9.0f\n", "playlist", p, c, mx, mean / r, over, black, lost, sms / r
    }'
done

if [ "$rows" = all ]; then timing_rows; fi
exit 0
