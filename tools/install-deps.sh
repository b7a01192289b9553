#!/usr/bin/env bash
# Installs every Debian 12 package Vorlune needs to build, test, package and run.
# Idempotent: packages that are already installed are skipped, and nothing is
# downloaded when everything is there. Run as root.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build git pkg-config clang libclang-rt-14-dev
  # Qt 6 with its multimedia module, platform plugins and the decoders
  qt6-base-dev qt6-multimedia-dev libqt6multimedia6 qt6-qpa-plugins libgl-dev libxss-dev
  # Qt's private headers: a window test delivers the platform's screen and window events
  qt6-base-private-dev
  libswscale-dev libavutil-dev libavformat-dev libavcodec-dev ffmpeg
  # headless display, window manager and key driver for the window tests
  xvfb openbox xdotool x11-utils x11-xserver-utils xauth
  # packaging and its bare-machine check
  zip unzip debootstrap binutils-mingw-w64-x86-64
  # fonts for the on-screen message and for remaking the stand-in show
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends "${missing[@]}"
