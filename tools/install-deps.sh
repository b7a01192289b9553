#!/usr/bin/env bash
# Installs every Debian 12 package Vorlune needs to build, test, package and run, and fetches
# Debian's Qt Multimedia source that the build of the FFmpeg backend needs (tools/qt-source.sh).
# Idempotent: packages that are already installed are skipped, and nothing is
# downloaded when everything is there. Run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
source "$top/tools/lib/apt.sh"

packages=(
  # toolchain
  build-essential cmake ninja-build git pkg-config clang libclang-rt-14-dev
  # Qt 6 with its multimedia module, platform plugins and the decoders
  qt6-base-dev qt6-multimedia-dev libqt6multimedia6 qt6-qpa-plugins libgl-dev libxss-dev
  # Qt's private headers: a window test delivers the platform's screen and window events
  qt6-base-private-dev
  libswscale-dev libavutil-dev libavformat-dev libavcodec-dev ffmpeg
  # the FFmpeg backend built from Debian's Qt Multimedia source: Qt's private headers,
  # libswresample, and `apt-get source` with what it unpacks with
  qt6-base-private-dev libswresample-dev dpkg-dev patch xz-utils
  # headless display, window manager and key driver for the window tests
  xvfb openbox xdotool x11-utils x11-xserver-utils xauth
  # packaging and its bare-machine check
  zip unzip debootstrap binutils-mingw-w64-x86-64
  # fonts for the on-screen message and for remaking the stand-in show
  fonts-dejavu-core
)

# The deb-src entry first, so that one update of apt's lists fetches the sources' index too.
apt_add_deb_src install-deps
apt_install install-deps "${packages[@]}"
bash "$top/tools/qt-source.sh"
