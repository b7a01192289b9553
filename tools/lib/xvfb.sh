# Sourced by the scripts that need an X display of their own: starts and ends one Xvfb, with
# the openbox window manager unless asked not to.
#
#   xvfb_start [--display N] [--size WxH] [--no-wm]
#       An Xvfb with one 24-bit screen of WxH (default 1920x1080), no TCP, on display :N (default:
#       the first free number). Returns once the server takes clients and, unless --no-wm,
#       openbox manages its screen; fails with a message naming the display otherwise (a number
#       already in use, no Xvfb). Sets xvfb_display (":N"); DISPLAY stays the caller's to set.
#   xvfb_stop
#       Ends openbox and the Xvfb and waits for them. Safe to call when nothing runs.
#
# One display per shell at a time. Needs Xvfb, and for the window manager openbox and xprop
# (xvfb, openbox and x11-utils: tools/install-deps.sh installs them).
xvfb_pid=""
xvfb_wm_pid=""
xvfb_display=""

xvfb_start() {
  local number="" size=1920x1080 wm=yes
  while [ $# -gt 0 ]; do
    case "$1" in
      --display) number=${2:-}; shift 2 || shift ;;
      --size) size=${2:-}; shift 2 || shift ;;
      --no-wm) wm=no; shift ;;
      *) echo "xvfb_start: unknown argument '$1'" >&2; return 2 ;;
    esac
  done
  if [ -n "$xvfb_pid" ]; then
    echo "xvfb_start: this shell already runs an Xvfb ($xvfb_display)" >&2
    return 1
  fi
  local ready log waited=0 name=${number:+:$number}
  ready=$(mktemp /tmp/vorlune-xvfb.XXXXXX)
  log=$(mktemp /tmp/vorlune-xvfb-log.XXXXXX)
  # With -displayfd the server writes its display number there once it takes clients.
  # -noreset: an X server resets when its last client closes, and refuses the clients that
  # come meanwhile; without a window manager a program that checks the display and then
  # connects again (the show's display check, then Qt's xcb) met that reset now and then.
  # shellcheck disable=SC2086
  Xvfb $name -displayfd 3 -noreset -screen 0 "${size}x24" -nolisten tcp 3>"$ready" >"$log" 2>&1 &
  xvfb_pid=$!
  while [ ! -s "$ready" ] && kill -0 "$xvfb_pid" 2>/dev/null && [ "$waited" -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if [ ! -s "$ready" ]; then
    echo "Xvfb ${name:-(any free display)} did not start: $(sed 's/(EE)//g' "$log" |
      grep -v '^ *$' | tail -n 2 | tr '\n' ' ')" >&2
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    rm -f "$ready" "$log"
    return 1
  fi
  xvfb_display=:$(head -n 1 "$ready" | tr -d ' \n')
  rm -f "$ready" "$log"
  [ "$wm" = yes ] || return 0

  DISPLAY=$xvfb_display openbox --sm-disable >/dev/null 2>&1 &
  xvfb_wm_pid=$!
  # openbox names its check window on the root window once it manages the screen.
  waited=0
  until xprop -display "$xvfb_display" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null |
    grep -q 'window id'; do
    if ! kill -0 "$xvfb_wm_pid" 2>/dev/null || [ "$waited" -ge 100 ]; then
      echo "openbox did not start on $xvfb_display" >&2
      xvfb_stop
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

xvfb_stop() {
  local pid
  for pid in $xvfb_wm_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  xvfb_wm_pid=""
  xvfb_pid=""
  xvfb_display=""
  return 0
}
