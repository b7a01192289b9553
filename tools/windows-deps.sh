#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows build needs beside tools/install-deps.sh's: the
# MinGW-w64 cross compiler, nasm (FFmpeg's and dav1d's assembly), meson (dav1d's build), Debian's
# host Qt tools (moc, rcc, uic, qsb), Wine and the tools of the Wine checks. Adds the deb-src entry (tools/lib/apt.sh)
# that `apt-get source` needs to fetch Qt and FFmpeg (tools/qt-source.sh). Idempotent; run as
# root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/lib/apt.sh"

# Before tools/install-deps.sh, so that its update of apt's lists fetches the sources' too.
apt_add_deb_src windows-deps
bash "$top/tools/install-deps.sh"

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  nasm meson dpkg-dev xz-utils pkg-config cmake ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-shadertools-dev qt6-shader-baker
  wine wine64 python3-pefile xvfb openbox xdotool x11-utils inotify-tools zip unzip ffmpeg
)

apt_install windows-deps "${packages[@]}"
