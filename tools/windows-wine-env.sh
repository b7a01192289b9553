# Sourced by the Windows scripts: the Wine prefix and environment they share.
#   VORLUNE_WINEPREFIX   the prefix (default ~/.wine-vorlune); made on first use, Windows 10
# Defines windows_path (a Unix path as Wine's Z: drive sees it), wine_prefix_ready and
# start_wine_display / stop_wine_display.
export WINEPREFIX=${VORLUNE_WINEPREFIX:-$HOME/.wine-vorlune}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

windows_path() {
  local path
  path=$(realpath -m "$1")
  echo "Z:${path//\//\\}"
}

wine_prefix_ready() {
  if [ ! -f "$WINEPREFIX/.vorlune-ready" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.vorlune-ready"
  fi
}

# start_wine_display FOLDER: an Xvfb of its own (1920x1080, 24 bit) with openbox, for Wine's
# windows; sets DISPLAY. FOLDER receives the display number.
wine_display_pids=()
start_wine_display() {
  Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp 5>"$1/display" 2>/dev/null &
  wine_display_pids+=($!)
  local _
  for _ in $(seq 300); do
    [ -s "$1/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$1/display" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=:$(head -1 "$1/display")
  openbox --sm-disable >/dev/null 2>&1 &
  wine_display_pids+=($!)
}
stop_wine_display() {
  local pid
  for pid in "${wine_display_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wine_display_pids=()
}
