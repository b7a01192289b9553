#!/usr/bin/env bash
# Proves the installation ZIP on a bare machine: unpacks it into a minimal Debian 12 root
# (debootstrap minbase with nothing of Qt, FFmpeg or GStreamer; only the libglvnd GL stack that
# every desktop has: libgl1 libegl1 libopengl0 and what they depend on) and runs the package's
# self-test there, which must exit 0 with a passing report. Then it shows that the same run
# fails once _internal is gone. With Xvfb on this machine it also starts the show on the X11
# platform inside the root and waits for its live report.
#
# Usage (as root): packaging/check-bare-root.sh [ZIP | --prepare]
#   ZIP                    default: build/Vorlune-VERSION-linux-x86_64.zip (the name read from
#                          build/CPackConfig.cmake: tools/lib/zip-path.sh)
#   --prepare              only make the root ready (CI makes it while other work runs)
#   VORLUNE_BARE_ROOT      where the root is kept between runs
#                          (default /var/cache/vorlune-bare-root; rebuilt when missing or broken)
#   VORLUNE_DEBIAN_MIRROR  default http://deb.debian.org/debian
#
# The runs happen in a mount namespace of their own (unshare), so /proc and /dev mounted into
# the root vanish with it on every way out, also when the script is killed.
set -euo pipefail

self=$(realpath "$0")
top=$(cd "$(dirname "$self")/.." && pwd)
root=${VORLUNE_BARE_ROOT:-/var/cache/vorlune-bare-root}
mirror=${VORLUNE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
root_packages=(libgl1 libegl1 libopengl0)
# Written into the root when it is complete; a root with another recipe is rebuilt.
recipe="bookworm minbase ${root_packages[*]}"
stamp=.vorlune-bare-root
stage=/opt/vorlune-check # inside the root

say() { echo "check-bare-root: $*"; }
fail() {
  echo "check-bare-root: FAILED: $*" >&2
  exit 1
}

# Runs a program in the root with a clean environment (env -i), so that nothing of this
# machine's environment helps it.
run_in_root() { # root, [NAME=VALUE...] program, arguments...
  local r=$1
  shift
  chroot "$r" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 TMPDIR=/tmp \
    LOCALAPPDATA=/tmp/vorlune-state "$@"
}

# ---- inside the mount namespace: mounts, the three runs, unmounts ----
# Global: the EXIT trap reads them after in_namespace has returned.
mounted=()
show_pid=""
source "$top/tools/lib/xvfb.sh"

stop_process() { # pid
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

namespace_cleanup() {
  stop_process "$show_pid"
  xvfb_stop
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
}

mount_at() { # mount arguments..., mount point last
  mount "$@"
  mounted+=("${*: -1}")
}

in_namespace() { # root, folder of the unpacked package inside the root
  local r=$1 app=$2
  trap namespace_cleanup EXIT
  trap 'exit 130' INT TERM
  mount_at -t proc proc "$r/proc"
  mount_at -t tmpfs -o mode=0755,size=1m dev "$r/dev"
  local node
  for node in null zero random urandom; do
    touch "$r/dev/$node"
    mount_at --bind "/dev/$node" "$r/dev/$node"
  done
  mkdir -p "$r/dev/shm"
  mount_at -t tmpfs -o mode=1777,size=64m shm "$r/dev/shm"

  # 1. The self-test of the unpacked package.
  local report=$stage/report/selftest.json code=0 start end
  start=$EPOCHREALTIME
  run_in_root "$r" "$app/Vorlune" --self-test --report "$report" >"$r$stage/selftest.log" 2>&1 ||
    code=$?
  end=$EPOCHREALTIME
  say "self-test in the bare root: exit code $code, wall time $(awk -v a="$start" -v b="$end" \
    'BEGIN { printf "%.2f", b - a }') s"
  if [ "$code" -ne 0 ] || ! grep -Eq '"passed": *true' "$r$report" 2>/dev/null; then
    sed 's/^/  | /' "$r$stage/selftest.log" | tail -n 40 >&2
    [ -f "$r$report" ] && sed 's/^/  report | /' "$r$report" >&2
    fail "the package's self-test did not pass in the bare root"
  fi
  grep -Eq '"frozen": *true' "$r$report" || fail "the report does not say frozen: true"
  [ "$(head -c 8 "$r${report%.json}.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = \
    89504e470d0a1a0a ] || fail "no PNG snapshot beside the report"
  say "report: $(grep -E '"(passed|frozen|valid_frames|ghost_region_frames|duration_ms)"' \
    "$r$report" | tr -d ' \n' | sed 's/,$//')"

  # 2. The X11 platform, against an Xvfb of this machine, when there is one.
  if command -v Xvfb >/dev/null; then
    local live=$stage/report/live.json waited=0
    xvfb_start --size 1280x720 --no-wm || fail "no X display for the show"
    mkdir -p "$r/tmp/.X11-unix"
    mount_at --bind /tmp/.X11-unix "$r/tmp/.X11-unix"
    run_in_root "$r" DISPLAY="$xvfb_display" QT_QPA_PLATFORM=xcb "$app/Vorlune" --windowed \
      --report "$live" >"$r$stage/show.log" 2>&1 &
    show_pid=$!
    waited=0
    while [ ! -s "$r$live" ] && kill -0 "$show_pid" 2>/dev/null && [ "$waited" -lt 600 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    sleep 0.2 # the report is written in one go; let it land
    if ! grep -Eq '"phase": *"PLAYING"' "$r$live" 2>/dev/null ||
      grep -Eq '"paint_count": *0,' "$r$live"; then
      sed 's/^/  | /' "$r$stage/show.log" | tail -n 40 >&2
      [ -f "$r$live" ] && sed 's/^/  report | /' "$r$live" >&2
      fail "the show did not play on the X11 platform in the bare root"
    fi
    stop_process "$show_pid"
    show_pid=""
    say "X11 show in the bare root: $(grep -E '"(phase|valid_frames|paint_count)"' "$r$live" |
      tr -d ' \n' | sed 's/,$//')"
  else
    say "no Xvfb on this machine: the X11 platform is not tried"
  fi

  # 3. The negative: without _internal the same self-test must fail.
  rm -rf "$r$app/_internal"
  code=0
  run_in_root "$r" "$app/Vorlune" --self-test --report "$stage/report/bare.json" \
    >"$r$stage/bare.log" 2>&1 || code=$?
  [ "$code" -ne 0 ] || fail "without _internal the self-test still exited 0"
  say "without _internal: exit code $code ($(head -n 1 "$r$stage/bare.log"))"
}

if [ "${1:-}" = --in-namespace ]; then
  in_namespace "$2" "$3"
  exit 0
fi

# ---- on this machine: the root, the package, the namespace ----
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap, chroot and mounts need it)"
for tool in debootstrap unzip unshare chroot findmnt; do
  command -v "$tool" >/dev/null || fail "$tool is missing (tools/install-deps.sh installs it)"
done
prepare_only=no
if [ "${1:-}" = --prepare ]; then
  prepare_only=yes
else
  if [ -n "${1:-}" ]; then
    zip=$(realpath -m "$1")
  else
    zip=$(bash "$top/tools/lib/zip-path.sh" "$top/build") || fail "no ZIP named: configure build/ first"
  fi
  [ -f "$zip" ] || fail "no ZIP at $zip (tools/package.sh builds it)"
fi

if findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)"; then
  fail "something is mounted below $root; unmount it first"
fi

root_is_sound() {
  [ "$(cat "$root/$stamp" 2>/dev/null)" = "$recipe" ] &&
    chroot "$root" /bin/true 2>/dev/null &&
    chroot "$root" dpkg-query -W "${root_packages[@]}" >/dev/null 2>&1
}
if ! root_is_sound; then
  say "making the bare Debian 12 root in $root (debootstrap minbase + ${root_packages[*]})"
  rm -rf --one-file-system "$root.new"
  mkdir -p "$(dirname "$root")"
  include=$(IFS=, && echo "${root_packages[*]}")
  if ! unshare --mount --propagation private -- debootstrap --variant=minbase \
    --include="$include" bookworm "$root.new" "$mirror" >"$root.new.log" 2>&1; then
    tail -n 30 "$root.new.log" >&2
    fail "debootstrap failed (log: $root.new.log)"
  fi
  rm -rf "$root.new"/var/cache/apt/archives/*.deb "$root.new"/var/lib/apt/lists/*
  echo "$recipe" >"$root.new/$stamp"
  rm -rf --one-file-system "$root"
  mv "$root.new" "$root"
  rm -f "$root.new.log"
  root_is_sound || fail "the new root at $root does not work"
else
  say "using the bare root in $root"
fi

# Nothing of Qt, FFmpeg or GStreamer may be in the root: the package must bring it.
found=$(find "$root" -xdev \( -name 'libQt6*' -o -name 'libQt5*' -o -name 'libavcodec*' -o \
  -name 'libavformat*' -o -name 'libgst*' \) -print -quit)
[ -z "$found" ] || fail "the root is not bare: $found"
if [ "$prepare_only" = yes ]; then
  say "the bare root in $root is ready"
  exit 0
fi

cleanup_stage() { rm -rf --one-file-system "${root:?}$stage"; }
trap cleanup_stage EXIT
cleanup_stage
mkdir -p "$root$stage/report"
unzip -q "$zip" -d "$root$stage"
folder=$(unzip -Z1 "$zip" | cut -d/ -f1 | sort -u)
[ "$(echo "$folder" | wc -l)" -eq 1 ] || fail "the ZIP holds more than one top folder: $folder"
[ -x "$root$stage/$folder/Vorlune" ] || fail "the ZIP holds no $folder/Vorlune"
say "unpacked $(basename "$zip") ($(stat -c %s "$zip") bytes) into $root$stage/$folder"

unshare --mount --propagation private -- bash "$self" --in-namespace "$root" "$stage/$folder"
say "passed"
