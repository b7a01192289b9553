#!/usr/bin/env bash
# Sets everything up, builds Vorlune and starts the show from the build tree (Esc ends it).
# Without a display (a headless machine), the show runs on an Xvfb of its own at :5 with a
# window manager, and a screenshot is written to build/show-screenshot.png after 5 seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash tools/install-deps.sh
bash tools/build.sh "$top/build"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$top/build/bin/Vorlune" "$@"
fi

echo "show: no display; starting Xvfb :5 (1920x1080) with openbox"
Xvfb :5 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo -display :5 >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=:5 openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 1
(sleep 5 && ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size 1920x1080 -i :5 \
  -frames:v 1 "$top/build/show-screenshot.png" && echo "show: screenshot in build/show-screenshot.png") &
DISPLAY=:5 "$top/build/bin/Vorlune" "$@"
