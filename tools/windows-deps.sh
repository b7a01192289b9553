#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows build needs beside tools/install-deps.sh's: the
# MinGW-w64 cross compiler, nasm (FFmpeg's assembly), Debian's host Qt tools (moc, rcc, uic,
# qsb), Wine and the tools of the Wine checks. tools/install-deps.sh adds the deb-src entry
# that `apt-get source` needs to fetch Qt and FFmpeg (tools/qt-source.sh). Idempotent; run as
# root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

bash "$top/tools/install-deps.sh"

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  nasm dpkg-dev xz-utils pkg-config cmake ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-shadertools-dev qt6-shader-baker
  wine wine64 python3-pefile xvfb openbox xdotool x11-utils inotify-tools zip unzip ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "windows-deps: all ${#packages[@]} packages present"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "windows-deps: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
echo "windows-deps: installing ${missing[*]}"
apt-get install -y --no-install-recommends "${missing[@]}"
