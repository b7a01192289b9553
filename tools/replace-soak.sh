#!/usr/bin/env bash
# The show file replaced while the launcher's show plays: the launcher's CPU over a minute
# before, then a new version copied over the playing file in place (cp), then another written
# beside it and renamed over it (mv), as content updates during an exhibition come. For each:
# how long until the show plays the new file (runtime.log's line), and the CPU over the minute
# after, against the minute before.
#
# Usage: tools/replace-soak.sh [--build DIR]
#   --build DIR  the programs of this build folder as they are (default: build/, built first)
#
# The launcher runs from an installation of its own (the program, its plugins and the stand-in
# show, media/veggshow.mp4: 60 s of 1080p25 H.264) full screen on an Xvfb of its own with
# openbox, held to two processors on a larger machine as tools/bench.sh is (VORLUNE_SOAK_CPUS
# chooses them, "all" for none). The new versions are cut from the show without re-encoding,
# so that they cost as much to decode: its first 40 s (cp) and 40 s from 20 s on (mv).
# Targets: the new file plays within 30 s of the copy, and the CPU of the minute after is
# within 20 % of the minute before. Prints the figures, the command, the commit and the machine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=${2:-}; shift 2 || shift ;;
    *) echo "replace-soak: unknown argument '$1' (use --build DIR)" >&2; exit 2 ;;
  esac
done
bash "$top/tools/install-deps.sh" >/dev/null
source "$top/tools/lib/build-folder.sh"
build_folder replace-soak "$build"
commit=$(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$top" diff --quiet HEAD 2>/dev/null || commit="$commit (with changes not committed)"
cpus=all
if [ "${VORLUNE_SOAK_CPUS:-}" != all ] && [ "$(nproc)" -gt 2 ]; then
  cpus=${VORLUNE_SOAK_CPUS:-$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[-2:])))')}
fi
held=()
[ "$cpus" = all ] || held=(taskset -c "$cpus")

source "$top/tools/lib/xvfb.sh"
work=$(mktemp -d /tmp/vorlune-replace.XXXXXX)
show_pid=""
cleanup() {
  [ -n "$show_pid" ] && kill "$show_pid" 2>/dev/null || true
  xvfb_stop
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

install=$work/install
mkdir -p "$install/media"
cp "$build/bin/Vorlune" "$install/"
cp -r "$build/bin/plugins" "$install/"
video=$install/media/veggshow.mp4
cp "$build/bin/media/veggshow.mp4" "$video"
ffmpeg -hide_banner -loglevel error -i "$video" -t 40 -c copy -an -y "$work/first.mp4"
ffmpeg -hide_banner -loglevel error -ss 20 -i "$video" -t 40 -c copy -an -y "$work/later.mp4"

xvfb_start --size 1920x1080
[ "$cpus" = all ] || taskset -a -p -c "$cpus" "$xvfb_pid" >/dev/null
DISPLAY=$xvfb_display LOCALAPPDATA=$work/state "${held[@]}" "$install/Vorlune" \
  >"$work/out.txt" 2>&1 &
show_pid=$!
hz=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$show_pid/stat"; }
# The show's CPU-s per second over the next 60 s.
minute() {
  local from
  from=$(ticks)
  sleep 60
  kill -0 "$show_pid" 2>/dev/null || { echo "replace-soak: the show ended" >&2; exit 1; }
  awk -v a="$from" -v b="$(ticks)" -v hz="$hz" 'BEGIN { printf "%.3f", (b - a) / hz / 60 }'
}
logged() { cut -d' ' -f2- "$install/runtime.log" 2>/dev/null || true; }
# Seconds from `$1` (date +%s.%N) until runtime.log has a line starting with `$2` (up to 120 s).
until_logged() {
  for _ in $(seq 1200); do
    if logged | grep -q "^$2"; then
      awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'
      return 0
    fi
    sleep 0.1
  done
  echo "replace-soak: no line '$2' in runtime.log within 120 s" >&2
  exit 1
}

echo "replace-soak: the launcher's show on $xvfb_display, processors: $cpus"
sleep 90 # past the first seam, where the second deck settles
before=$(minute)
start=$(date +%s.%N)
cp "$work/first.mp4" "$video"
cp_took=$(until_logged "$start" "Videoen spilles igjen")
after_cp=$(minute)
cp "$work/later.mp4" "$install/media/.veggshow.mp4.part"
start=$(date +%s.%N)
mv "$install/media/.veggshow.mp4.part" "$video"
mv_took=$(until_logged "$start" "Ny versjon av videofilen tatt i bruk")
after_mv=$(minute)
phase=$(sed -n 's/.*"phase": *"\([A-Z]*\)".*/\1/p' "$work/state/Vorlune/status.json")

echo
echo "The show file replaced while it plays (commit $commit, $(nproc) processors" \
  "($(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1)), held to: $cpus;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg))"
awk -v b="$before" -v c="$after_cp" -v m="$after_mv" -v ct="$cp_took" -v mt="$mv_took" 'BEGIN {
  printf "%-34s %10s %14s %12s\n", "", "new file in", "CPU-s/s, 60 s", "vs before"
  printf "%-34s %10s %14.3f %12s\n", "playing the show", "-", b, "-"
  printf "%-34s %9.1fs %14.3f %+11.0f%%\n", "cp over it (played again)", ct, c, (c / b - 1) * 100
  printf "%-34s %9.1fs %14.3f %+11.0f%%\n", "mv over it (taken up at the seam)", mt, m, (m / b - 1) * 100
  printf "targets: the new file within 30 s of the copy (cp %s); the CPU within 20 %% (%s)\n",
    ct <= 30 ? "met" : "NOT met",
    (c / b - 1) * 100 <= 20 && (m / b - 1) * 100 <= 20 ? "met" : "NOT met"
}'
echo "runtime.log:"
logged | sed 's/^/  /'
echo "heartbeat phase: $phase"
echo "command: tools/replace-soak.sh${build:+ --build $build}"
