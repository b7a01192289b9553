#!/usr/bin/env bash
# Builds the Windows build kit: everything the Windows build of Vorlune links, cross-built with
# MinGW-w64 from Debian 12's own source packages, in one cached folder:
#
#   FFmpeg 5.1     shared libraries with only what the show needs: the H.264, HEVC, VP9 and
#                  MPEG-4 decoders, the MP4/MOV and Matroska/WebM demuxers, swscale, swresample
#   Qt 6.4.2       qtbase (Core, Gui, Widgets, Network, Test; the windows and offscreen
#                  platforms), qtshadertools (needed to build qtmultimedia) and qtmultimedia
#                  with its FFmpeg backend
#
# The kit lies in VORLUNE_WINDOWS_KIT (default /var/cache/vorlune-windows-kit): `sysroot/` holds
# the installed Windows files, `stamps/` one recipe per part. A part is rebuilt only when its
# recipe (source version, options, this script's build function, the toolchain) or a part it
# builds on changed; otherwise the script only checks the stamps and returns. Build trees are
# deleted after a successful build unless VORLUNE_WINDOWS_KIT_KEEP_BUILD=1.
#
# Compiles under `nice -n 19` with at most 2 jobs (VORLUNE_WINDOWS_KIT_JOBS, 1 or 2). On this
# project's 2-core build machine the whole kit takes about an hour and three quarters (see
# README).
# Usage: tools/windows-kit.sh [--check]   (--check: exit 0 when the kit is complete, else 1)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kit=$(realpath -m "${VORLUNE_WINDOWS_KIT:-/var/cache/vorlune-windows-kit}")
export VORLUNE_WINDOWS_KIT=$kit
sysroot=$kit/sysroot
stamps=$kit/stamps
work=$kit/build
logs=$kit/logs
jobs=${VORLUNE_WINDOWS_KIT_JOBS:-2}
case "$jobs" in 1 | 2) ;; *) jobs=2 ;; esac
mingw=x86_64-w64-mingw32
parts=(qtbase qtshadertools ffmpeg qtmultimedia)

# --- recipes -------------------------------------------------------------------------------

ffmpeg_options=(
  --enable-cross-compile --cross-prefix=$mingw- --cc=$mingw-gcc-posix --cxx=$mingw-g++-posix
  --arch=x86_64 --target-os=mingw32 --pkg-config=pkg-config
  --enable-shared --disable-static --disable-programs --disable-doc --disable-debug
  --disable-autodetect --enable-w32threads --disable-network
  --disable-avfilter --disable-postproc
  # libavdevice stays, without any device: Qt 6.4.2's FindFFmpeg counts it as found only
  # with it, although the FFmpeg backend never links it (it is not shipped)
  --disable-everything
  --enable-decoder=h264,hevc,vp9,mpeg4
  --enable-parser=h264,hevc,vp9,mpeg4video
  --enable-demuxer=mov,matroska
  --enable-protocol=file
)

qtbase_options=(
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  # modules the program never uses
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  # Network stays (Qt Multimedia links it) without TLS and network information
  -DFEATURE_ssl=OFF -DFEATURE_schannel=OFF -DFEATURE_networklistmanager=OFF
  # Debian's repacked source has no src/3rdparty/wintab; OpenGL must stay on for the
  # windows platform plugin to compile
  -DFEATURE_tabletevent=OFF -DFEATURE_opengl=ON -DFEATURE_direct2d=OFF -DFEATURE_vulkan=OFF
  # PNG only (built into QtGui), bundled third-party code
  -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF
)

qtshadertools_options=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
)

# Windows Media Foundation: Qt's FindWMF spells some MinGW import libraries with capitals,
# which a case-sensitive file system does not find.
wmf_libraries=(
  -DWMF_MF_LIBRARY=/usr/$mingw/lib/libmf.a
  -DWMF_MFUUID_LIBRARY=/usr/$mingw/lib/libmfuuid.a
  -DWMF_MFPLAT_LIBRARY=/usr/$mingw/lib/libmfplat.a
  -DWMF_MFCORE_LIBRARY=/usr/$mingw/lib/libmfcore.a
  -DWMF_PROPSYS_LIBRARY=/usr/$mingw/lib/libpropsys.a
)
qtmultimedia_options=(
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DFEATURE_ffmpeg=ON -DFEATURE_gstreamer=OFF -DFEATURE_spatialaudio=OFF
  "${wmf_libraries[@]}"
)

# Debian source package of each part and the installed package whose version it must match
# (Qt's host tools are Debian's own Qt, so the Windows Qt is the very same release).
source_package() {
  case "$1" in
    qtbase) echo qt6-base ;;
    qtshadertools) echo qt6-shadertools ;;
    qtmultimedia) echo qt6-multimedia ;;
    ffmpeg) echo ffmpeg ;;
  esac
}
version_of() {
  case "$1" in
    qtbase) dpkg-query -W -f='${Version}' qt6-base-dev ;;
    qtshadertools) dpkg-query -W -f='${Version}' qt6-shadertools-dev ;;
    qtmultimedia) dpkg-query -W -f='${Version}' qt6-multimedia-dev ;;
    # the FFmpeg the Linux build uses
    ffmpeg) dpkg-query -W -f='${source:Version}' libavutil-dev ;;
  esac
}
depends_on() {
  case "$1" in
    qtshadertools) echo qtbase ;;
    qtmultimedia) echo qtbase qtshadertools ffmpeg ;;
  esac
}

recipe() {
  local part=$1
  echo "part: $part"
  echo "source: $(source_package "$part") $(version_of "$part")"
  echo "compiler: $($mingw-g++-posix --version | head -1)"
  echo "toolchain: $(sha256sum <"$top/packaging/mingw-w64-x86_64.cmake" | cut -d' ' -f1)"
  declare -f "build_$part"
  case "$part" in
    ffmpeg) printf '%s\n' "${ffmpeg_options[@]}" ;;
    qtbase) printf '%s\n' "${qtbase_options[@]}" ;;
    qtshadertools) printf '%s\n' "${qtshadertools_options[@]}" ;;
    qtmultimedia) printf '%s\n' "${qtmultimedia_options[@]}" ;;
  esac
  local dep
  for dep in $(depends_on "$part"); do
    echo "on $dep: $(recipe "$dep" | sha256sum | cut -d' ' -f1)"
  done
}

up_to_date() {
  [ -f "$stamps/$1" ] && [ "$(cat "$stamps/$1")" = "$(recipe "$1")" ]
}

# --- building ------------------------------------------------------------------------------

fetch_source() { # part -> prints the unpacked source folder
  local part=$1 package version
  package=$(source_package "$part")
  version=$(version_of "$part")
  mkdir -p "$work/src"
  local dir
  dir=$(find "$work/src" -maxdepth 1 -type d -name "$package-*" -print -quit)
  if [ -z "$dir" ]; then
    (cd "$work/src" && apt-get source -q "$package=$version" >"$logs/$part-source.log" 2>&1) || {
      echo "windows-kit: apt-get source $package=$version failed (see $logs/$part-source.log)" >&2
      return 1
    }
    dir=$(find "$work/src" -maxdepth 1 -type d -name "$package-*" -print -quit)
  fi
  echo "$dir"
}

qt_configure() { # source build options...
  local source=$1 build=$2
  shift 2
  # A kept build tree is configured afresh: cached find results must not outlive a new recipe.
  rm -f "$build/CMakeCache.txt"
  nice -n 19 cmake -S "$source" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$sysroot" -DBUILD_SHARED_LIBS=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    "$@"
}

qt_build_install() { # build
  nice -n 19 cmake --build "$1" --parallel "$jobs"
  nice -n 19 cmake --install "$1"
}

build_ffmpeg() {
  local source
  source=$(fetch_source ffmpeg)
  rm -rf "$work/ffmpeg" && mkdir -p "$work/ffmpeg"
  (cd "$work/ffmpeg" &&
    nice -n 19 "$source/configure" --prefix="$sysroot" "${ffmpeg_options[@]}" &&
    nice -n 19 make -j"$jobs" &&
    nice -n 19 make install)
}

build_qtbase() {
  local source
  source=$(fetch_source qtbase)
  # Qt 6.4.2 compiles its DirectWrite font database into QtGui only together with Direct2D,
  # but the windows platform plugin asks for DirectWrite 3 alone and then fails to link
  # without Direct2D: guard the plugin the way QtGui guards itself (the GDI font engine serves).
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$source/src/plugins/platforms/windows/qwindowsintegration.cpp"
  qt_configure "$source" "$work/qtbase" "${qtbase_options[@]}"
  qt_build_install "$work/qtbase"
}

build_qtshadertools() {
  local source
  source=$(fetch_source qtshadertools)
  qt_configure "$source" "$work/qtshadertools" "${qtshadertools_options[@]}"
  qt_build_install "$work/qtshadertools"
}

build_qtmultimedia() {
  local source header
  source=$(fetch_source qtmultimedia)
  # Windows finds its headers whatever their case; MinGW's are lower case, and Qt 6.4.2
  # includes some with capitals (<Mferror.h>, <Mfreadwrite.h> ...): spell them as MinGW does.
  for header in $(grep -rhoE '#\s*include\s*<[A-Za-z0-9_]+\.h>' "$source/src" |
                  sed -E 's/.*<([^>]+)>/\1/' | sort -u); do
    if [ ! -e "/usr/$mingw/include/$header" ] && [ -e "/usr/$mingw/include/${header,,}" ]; then
      grep -rlE "#\s*include\s*<$header>" "$source/src" |
        xargs sed -i -E "s/(#\s*include\s*<)$header>/\1${header,,}>/"
    fi
  done
  # The Windows Media Foundation backend is not shipped (the program selects FFmpeg's), and
  # its 6.4.2 sources include Qt headers in the wrong case too: leave it out.
  sed -i 's/^\(\s*\)add_subdirectory(windows)$/\1# Windows Media Foundation backend: left out/' \
    "$source/src/plugins/multimedia/CMakeLists.txt"
  qt_configure "$source" "$work/qtmultimedia" "${qtmultimedia_options[@]}"
  qt_build_install "$work/qtmultimedia"
}

if [ "${1:-}" = --check ]; then
  for part in "${parts[@]}"; do
    up_to_date "$part" || exit 1
  done
  exit 0
fi

bash "$top/tools/windows-deps.sh"

todo=()
for part in "${parts[@]}"; do
  up_to_date "$part" || todo+=("$part")
done
if [ ${#todo[@]} -eq 0 ]; then
  echo "windows-kit: $kit is up to date ($(du -sh "$sysroot" | cut -f1))"
  exit 0
fi
echo "windows-kit: building ${todo[*]} into $kit (logs in $logs)"

mkdir -p "$sysroot" "$stamps" "$work" "$logs"
if [ "${todo[0]}" = qtbase ] && [ -n "$(ls -A "$sysroot")" ]; then
  # a new qtbase invalidates everything built on it; start from an empty sysroot
  echo "windows-kit: qtbase changed; emptying $sysroot"
  rm -rf "$sysroot" "$stamps"
  mkdir -p "$sysroot" "$stamps"
  todo=("${parts[@]}")
fi
cp "$top/packaging/mingw-w64-x86_64.cmake" "$kit/toolchain.cmake"

total_start=$(date +%s)
for part in "${todo[@]}"; do
  rm -f "$stamps/$part"
  start=$(date +%s)
  echo "windows-kit: $part ($(date +%H:%M:%S))"
  # In a subshell of its own, outside any condition, so that the first failing step ends it.
  set +e
  (set -e; "build_$part") >"$logs/$part.log" 2>&1
  status=$?
  set -e
  if [ $status -ne 0 ]; then
    echo "windows-kit: building $part failed; the last lines of $logs/$part.log:" >&2
    tail -n 30 "$logs/$part.log" >&2
    exit 1
  fi
  recipe "$part" >"$stamps/$part"
  echo "windows-kit: $part built in $(( $(date +%s) - start )) s"
done
echo "windows-kit: done in $(( $(date +%s) - total_start )) s; $sysroot is $(du -sh "$sysroot" | cut -f1)"

if [ "${VORLUNE_WINDOWS_KIT_KEEP_BUILD:-0}" != 1 ]; then
  rm -rf "$work"
fi
