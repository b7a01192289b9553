#!/usr/bin/env bash
# Debian's source of Qt Multimedia, for the program's own build of Qt's FFmpeg backend
# (backend/): fetches the source package of exactly the installed qt6-multimedia-dev version
# with `apt-get source`, which checks it against Debian's signed package index, and unpacks it
# (Debian's patches applied) into
#
#   /var/cache/vorlune-qt-source/qt6-multimedia_VERSION/qt6-multimedia-UPSTREAM
#
# (the cache folder is VORLUNE_QT_SOURCE_CACHE when set), where CMake looks for it. Adds a
# deb-src entry for Debian 12's archive when the system has none (tools/windows-kit.sh fetches
# its sources the same way). Idempotent: does nothing when the source is there.
# Usage: tools/qt-source.sh   (as root when something is missing)
set -euo pipefail
cache=$(realpath -m "${VORLUNE_QT_SOURCE_CACHE:-/var/cache/vorlune-qt-source}")

source "$(dirname "$0")/lib/apt.sh"
apt_add_deb_src qt-source
if [ "$apt_lists_stale" = yes ]; then
  apt-get update -q >/dev/null
  touch "$apt_updated"
fi

version=$(dpkg-query -W -f='${Version}' qt6-multimedia-dev 2>/dev/null) || {
  echo "qt-source: qt6-multimedia-dev is not installed (bash tools/install-deps.sh)" >&2
  exit 1
}
bare=${version#*:}          # no epoch
upstream=${bare%-*}         # no Debian revision
folder=$cache/qt6-multimedia_$bare
source=$folder/qt6-multimedia-$upstream
if [ -f "$source/debian/changelog" ] && [ -f "$source/src/plugins/multimedia/ffmpeg/CMakeLists.txt" ]; then
  echo "qt-source: $source is there"
  exit 0
fi
if [ "$(id -u)" -ne 0 ] && ! { mkdir -p "$cache" 2>/dev/null && [ -w "$cache" ]; }; then
  echo "qt-source: cannot write $cache; run this script as root" >&2
  exit 1
fi

# Fetched into a folder of its own and moved into place at the end: a broken download leaves
# nothing that looks complete.
mkdir -p "$cache"
partial=$(mktemp -d "$cache/.fetch.XXXXXX")
trap 'rm -rf "$partial"' EXIT
fetch() { (cd "$partial" && apt-get source -q "qt6-multimedia=$version" >"$partial/apt.log" 2>&1); }
if ! fetch; then
  # A deb-src entry whose index this machine never downloaded.
  [ "$(id -u)" -eq 0 ] && apt-get update -q >/dev/null
  fetch || {
    echo "qt-source: apt-get source qt6-multimedia=$version failed:" >&2
    tail -n 20 "$partial/apt.log" >&2
    exit 1
  }
fi
if [ ! -f "$partial/qt6-multimedia-$upstream/debian/changelog" ]; then
  echo "qt-source: apt-get source made no qt6-multimedia-$upstream in $partial" >&2
  exit 1
fi
rm -rf "$folder"
mkdir -p "$folder"
mv "$partial/qt6-multimedia-$upstream" "$source"
echo "qt-source: Debian's qt6-multimedia $version unpacked in $source"
