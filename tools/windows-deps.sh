#!/usr/bin/env bash
# Installs the Debian 12 packages the Windows build needs beside tools/install-deps.sh's: the
# MinGW-w64 cross compiler, nasm (FFmpeg's assembly), Debian's host Qt tools (moc, rcc, uic,
# qsb), Wine and the tools of the Wine checks. Adds a deb-src entry for bookworm main when the
# system has none, so that `apt-get source` can fetch Qt and FFmpeg. Idempotent; run as root.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

bash "$top/tools/install-deps.sh"

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  nasm dpkg-dev xz-utils pkg-config cmake ninja-build
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-shadertools-dev qt6-shader-baker
  wine wine64 python3-pefile xvfb openbox xdotool x11-utils inotify-tools zip unzip ffmpeg
)

if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ &&
   ! grep -qs '^deb-src ' /etc/apt/sources.list; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "windows-deps: no deb-src entry in /etc/apt; run this script as root" >&2
    exit 1
  fi
  echo "windows-deps: adding /etc/apt/sources.list.d/vorlune-deb-src.sources (bookworm main sources)"
  cat >/etc/apt/sources.list.d/vorlune-deb-src.sources <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ -z "${need_update:-}" ]; then
  echo "windows-deps: all ${#packages[@]} packages present"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "windows-deps: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows-deps: installing ${missing[*]}"
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
