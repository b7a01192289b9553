# Sourced by the Windows scripts: the Wine prefix and environment they share, and the Xvfb
# helpers (tools/lib/xvfb.sh: Wine needs an X display for any window, even when Qt draws
# offscreen).
#   VORLUNE_WINEPREFIX   the prefix (default ~/.wine-vorlune); made on first use, Windows 10
# Defines windows_path (a Unix path as Wine's Z: drive sees it) and wine_prefix_ready.
export WINEPREFIX=${VORLUNE_WINEPREFIX:-$HOME/.wine-vorlune}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
source "$(dirname "${BASH_SOURCE[0]}")/xvfb.sh"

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
