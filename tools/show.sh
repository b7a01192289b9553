#!/usr/bin/env bash
# Sets everything up, builds the Vorlune program and starts the show from the build tree (Esc
# ends it).
# Without a display (a headless machine), the show runs on an Xvfb of its own at :5 with a
# window manager, and a screenshot is written to build/show-screenshot.png after 5 seconds.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash tools/install-deps.sh
bash tools/lib/build.sh --target Vorlune "$top/build"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$top/build/bin/Vorlune" "$@"
fi

echo "show: no display; starting Xvfb :5 (1920x1080) with openbox"
source tools/lib/xvfb.sh
trap xvfb_stop EXIT
xvfb_start --display 5 --size 1920x1080
(sleep 5 && ffmpeg -hide_banner -loglevel error -y -f x11grab -video_size 1920x1080 -i :5 \
  -frames:v 1 "$top/build/show-screenshot.png" && echo "show: screenshot in build/show-screenshot.png") &
DISPLAY=:5 "$top/build/bin/Vorlune" "$@"
