#!/usr/bin/env bash
# Makes the Windows build kit ready: everything the Windows build of Vorlune links, cross-built
# with MinGW-w64 from Debian 12's own source packages, in one cached folder:
#
#   zlib 1.2.13    zlib1 as a DLL (libzlib1.dll): PNG's inflate, and the compressed headers of
#                  MOV and Matroska files
#   dav1d 1.0.0    libdav1d.dll, the AV1 decoder Debian's FFmpeg uses (8 and 10 bit, with its
#                  assembly)
#   FFmpeg 5.1     shared libraries with the video decoders that Debian's FFmpeg has for what
#                  MP4, MOV, Matroska and WebM files hold (cameras, phones, editors' exports,
#                  screen recorders, media servers: see ffmpeg_video_decoders), their parsers,
#                  the MP4/MOV and Matroska/WebM demuxers, swscale, swresample; no audio
#                  decoder (the show is silent and the backend plays no sound)
#   Qt 6.4.2       qtbase (Core, Gui, Widgets, Network, Test; the windows and offscreen
#                  platforms), qtshadertools (needed to build qtmultimedia) and qtmultimedia
#                  with its FFmpeg backend
#
# The kit lies in VORLUNE_WINDOWS_KIT (default /var/cache/vorlune-windows-kit): `sysroot/` holds
# the installed Windows files, `stamps/` one recipe per part (source version, compiler, options,
# this script's build function, the toolchain file, the recipes it builds on). The kit's files
# name its folder, so a kit only serves in the folder it was built in.
#
# Comparing a part's stamp with its current recipe gives one of:
#   match     the part is what this script would build now
#   revision  only Debian's source revision or the MinGW compiler differ (Debian published a
#             newer one): the kit is used as it is, and one line names the difference
#   changed   options, build function or toolchain differ: the part is rebuilt, and so is every
#             part built on it
#   missing   no stamp
#
# Where a kit comes from, when the one in VORLUNE_WINDOWS_KIT needs a rebuild or is missing:
#   VORLUNE_WINDOWS_KIT_FROM     another kit folder built for the same path (CI: the host's
#                                cache, seen read-only in a fresh root): copied when it needs
#                                less building
#   VORLUNE_WINDOWS_KIT_ARCHIVE  a prebuilt kit archive, with its SHA-256 in FILE.sha256 beside
#                                it (default: ../shared/windows-kit/vorlune-windows-kit.tar.xz
#                                beside the project): checksum verified, unpacked when it needs
#                                less building
# What is left to build is built from Debian's sources (`apt-get source`) under `nice -n 19`
# with at most 2 jobs (VORLUNE_WINDOWS_KIT_JOBS, 1 or 2). On this project's 2-core machine the
# whole kit takes about an hour, qtbase most of it; the late parts, zlib, dav1d, FFmpeg and
# qtmultimedia, take minutes (figures in README, "Windows"). Build trees are deleted after a
# successful build unless VORLUNE_WINDOWS_KIT_KEEP_BUILD=1.
#
# Usage: tools/windows-kit.sh [--no-base | --exact | --check [--quiet]]
#   (none)     make the kit ready, taking and building whatever it needs
#   --no-base  the same, but never build qtbase or qtshadertools (most of an hour): fail with one
#              line saying how to get a kit instead (the test command and CI)
#   --exact    rebuild parts that differ in revision too
#   --check    only compare: exit 0 when the kit can be used as it is (match or revision), 1
#              when not; --quiet prints nothing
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
parts=(qtbase qtshadertools zlib dav1d ffmpeg qtmultimedia)
# Qt's base, never built with --no-base; the late parts may be
base_parts=(qtbase qtshadertools)
from=${VORLUNE_WINDOWS_KIT_FROM:-}
archive=${VORLUNE_WINDOWS_KIT_ARCHIVE:-$top/../shared/windows-kit/vorlune-windows-kit.tar.xz}
archive=$(realpath -m "$archive")

mode=make
quiet=no
exact=no
for argument in "$@"; do
  case "$argument" in
    --check) mode=check ;;
    --no-base) mode=no-base ;;
    --exact) exact=yes ;;
    --quiet) quiet=yes ;;
    *)
      echo "windows-kit: unknown argument '$argument' (use --check [--quiet], --no-base or --exact)" >&2
      exit 2
      ;;
  esac
done

# --- recipes -------------------------------------------------------------------------------

# The video decoders, by what brings them (Debian's FFmpeg has each of them; libdav1d is the AV1
# decoder it prefers, and FFmpeg's own av1 decoder only drives hardware, which this build has
# none of). What MOV and Matroska can name but no current camera, phone, editor or recorder
# writes stays out: QuickTime's 1990s codecs (Cinepak, Sorenson, Road Pizza, Graphics, 8BPS,
# QuickDraw, Motion JPEG B), game and AVI-era codecs, RealVideo, WMV/VC-1, Theora, still-image
# codecs as video tracks (TIFF, JPEG 2000, GIF, Targa, SGI, DPX, OpenEXR).
ffmpeg_video_decoders=(
  # cameras, phones, screen recorders, the web; DV and HDV/XDCAM camcorders, 3GP phones
  h264 hevc vp8 vp9 libdav1d mpeg4 h263 h263p mpeg1video mpeg2video mjpeg dvvideo
  # editors' and media servers' intermediate codecs: ProRes, DNxHD/DNxHR, CineForm, HAP,
  # Resolume DXV, Notch LC, Apple Intermediate Codec, NDI recordings (SpeedHQ)
  prores dnxhd cfhd hap dxv notchlc aic speedhq
  # lossless exports and captures: QuickTime Animation, PNG, FFV1, Ut Video, MagicYUV, HuffYUV
  qtrle png ffv1 utvideo magicyuv huffyuv ffvhuff
  # uncompressed video in MOV and Matroska: 8-bit (2vuy, yuv2, raw), 10-bit YUV (v210, v410),
  # 10-bit RGB (r210, r10k), 4:4:4(:4), 4:1:1, 16-bit 4:2:2, Avid's
  rawvideo v210 v210x v410 v308 v408 ayuv r210 r10k y41p yuv4 zero12v targa_y216 avrp avui
)
ffmpeg_parsers=(h264 hevc vp8 vp9 av1 mpeg4video h263 mpegvideo mjpeg png dnxhd)

ffmpeg_options=(
  --enable-cross-compile --cross-prefix=$mingw- --cc=$mingw-gcc-posix --cxx=$mingw-g++-posix
  --arch=x86_64 --target-os=mingw32 --pkg-config=pkg-config
  --enable-shared --disable-static --disable-programs --disable-doc --disable-debug
  --disable-autodetect --enable-w32threads --disable-network
  --disable-avfilter --disable-postproc
  # libavdevice stays, without any device: Qt 6.4.2's FindFFmpeg counts it as found only
  # with it, although the FFmpeg backend never links it (it is not shipped)
  --disable-everything
  # the kit's zlib (PNG's inflate wrapper, compressed MOV and Matroska headers) and dav1d;
  # HAP's Snappy is FFmpeg's own decompressor (libsnappy serves only HAP's encoder)
  --enable-zlib --enable-libdav1d
  --extra-cflags=-I$sysroot/include --extra-ldflags=-L$sysroot/lib
  --enable-decoder="$(IFS=,; echo "${ffmpeg_video_decoders[*]}")"
  --enable-parser="$(IFS=,; echo "${ffmpeg_parsers[*]}")"
  --enable-demuxer=mov,matroska
  --enable-protocol=file
)

zlib_options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DINSTALL_PKGCONFIG_DIR=$sysroot/lib/pkgconfig
)

# Debian's own options (debian/rules: a release build), without the programs and tests
dav1d_options=(
  --buildtype=release --default-library=shared
  -Denable_tools=false -Denable_tests=false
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
    zlib) echo zlib ;;
    dav1d) echo dav1d ;;
    ffmpeg) echo ffmpeg ;;
  esac
}
version_of() {
  case "$1" in
    qtbase) dpkg-query -W -f='${Version}' qt6-base-dev ;;
    qtshadertools) dpkg-query -W -f='${Version}' qt6-shadertools-dev ;;
    qtmultimedia) dpkg-query -W -f='${Version}' qt6-multimedia-dev ;;
    # the FFmpeg the Linux build uses, and the zlib and dav1d that it is linked with
    ffmpeg) dpkg-query -W -f='${source:Version}' libavutil-dev ;;
    zlib) dpkg-query -W -f='${source:Version}' zlib1g ;;
    dav1d) dpkg-query -W -f='${source:Version}' libdav1d6 ;;
  esac
}
depends_on() {
  case "$1" in
    qtshadertools) echo qtbase ;;
    ffmpeg) echo zlib dav1d ;;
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
    zlib) printf '%s\n' "${zlib_options[@]}" ;;
    dav1d) printf '%s\n' "${dav1d_options[@]}" ;;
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

build_zlib() {
  local source
  source=$(fetch_source zlib)
  # Debian's source has no win32/ folder, so no version resource for the DLL.
  sed -i 's|^\(\s*\)set(ZLIB_DLL_SRCS ${CMAKE_CURRENT_BINARY_DIR}/zlib1rc.obj)$|\1# no win32/zlib1.rc|' \
    "$source/CMakeLists.txt"
  rm -rf "$work/zlib"
  nice -n 19 cmake -S "$source" -B "$work/zlib" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$kit/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$sysroot" \
    "${zlib_options[@]}"
  qt_build_install "$work/zlib"
  # What FFmpeg's configure links (-lz): the DLL's import library under zlib's usual name, and
  # no static zlib that a later link could take instead.
  cp "$sysroot/lib/libzlib.dll.a" "$sysroot/lib/libz.dll.a"
  rm -f "$sysroot/lib/libzlibstatic.a"
}

build_dav1d() {
  local source
  source=$(fetch_source dav1d)
  rm -rf "$work/dav1d" && mkdir -p "$work/dav1d"
  cat >"$work/dav1d/cross.ini" <<CROSS
[binaries]
c = '$mingw-gcc-posix'
cpp = '$mingw-g++-posix'
ar = '$mingw-gcc-ar-posix'
strip = '$mingw-strip'
windres = '$mingw-windres'
nasm = 'nasm'
pkgconfig = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
  nice -n 19 meson setup "$work/dav1d/build" "$source" --cross-file "$work/dav1d/cross.ini" \
    --prefix="$sysroot" --libdir=lib "${dav1d_options[@]}"
  nice -n 19 ninja -C "$work/dav1d/build" -j "$jobs"
  nice -n 19 ninja -C "$work/dav1d/build" install
}

build_ffmpeg() {
  local source
  source=$(fetch_source ffmpeg)
  rm -rf "$work/ffmpeg" && mkdir -p "$work/ffmpeg"
  # pkg-config answers for the kit's libraries only (dav1d), never for the build machine's.
  (cd "$work/ffmpeg" &&
    PKG_CONFIG_LIBDIR="$sysroot/lib/pkgconfig" PKG_CONFIG_PATH="" \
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

# --- comparing -----------------------------------------------------------------------------

is_base() {
  local part
  for part in "${base_parts[@]}"; do [ "$part" = "$1" ] && return 0; done
  return 1
}

# 0 when this machine has what the recipes read (tools/windows-deps.sh installs it)
recipe_inputs() {
  local package
  command -v "$mingw-g++-posix" >/dev/null || return 1
  for package in qt6-base-dev qt6-shadertools-dev qt6-multimedia-dev libavutil-dev zlib1g \
    libdav1d6; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      return 1
  done
}

declare -A recipes=()
compute_recipes() {
  local part
  for part in "${parts[@]}"; do recipes[$part]=$(recipe "$part"); done
}

# A recipe without what a newer Debian revision or compiler changes: the source's version, the
# compiler's version and the digests of the recipes built on (their own parts are compared too).
recipe_core() {
  sed -e '/^compiler: /d' -e '/^on [a-z]*: /d' -e 's/^\(source: [^ ]*\) .*$/\1/'
}

# assess KIT_FOLDER: sets state (match, revision, changed or missing per part), todo (the parts
# to build, in build order: changed and missing ones, every part built on one of them, and
# revision ones with --exact), reasons (why, beside todo) and revised (the revision parts used
# as they are).
declare -A state=()
todo=()
reasons=()
revised=()
in_todo() {
  local part
  for part in "${todo[@]}"; do [ "$part" = "$1" ] && return 0; done
  return 1
}
assess() {
  local dir=$1 part dep need
  state=()
  todo=()
  reasons=()
  revised=()
  for part in "${parts[@]}"; do
    if [ ! -f "$dir/stamps/$part" ]; then
      state[$part]=missing
    elif [ "$(cat "$dir/stamps/$part")" = "${recipes[$part]}" ]; then
      state[$part]=match
    elif [ "$(recipe_core <"$dir/stamps/$part")" = "$(recipe_core <<<"${recipes[$part]}")" ]; then
      state[$part]=revision
    else
      state[$part]=changed
    fi
    need=""
    case "${state[$part]}" in
      missing) need="$part missing" ;;
      changed) need="$part's recipe changed" ;;
    esac
    for dep in $(depends_on "$part"); do
      if [ -z "$need" ] && in_todo "$dep"; then
        need="$part built on $dep"
      fi
    done
    if [ -z "$need" ] && [ "${state[$part]}" = revision ] && [ "$exact" = yes ]; then
      need="$part of another Debian revision"
    fi
    if [ -n "$need" ]; then
      todo+=("$part")
      reasons+=("$need")
    elif [ "${state[$part]}" = revision ]; then
      revised+=("$part")
    fi
  done
}

# After assess: 0 ready, 1 ready with revision differences, 2 only late parts to build,
# 3 a base part to build.
score() {
  local part
  for part in "${todo[@]}"; do
    if is_base "$part"; then
      echo 3
      return
    fi
  done
  if [ ${#todo[@]} -gt 0 ]; then
    echo 2
  elif [ ${#revised[@]} -gt 0 ]; then
    echo 1
  else
    echo 0
  fi
}

# After assess: what is to build and why, in one line
describe() {
  local joined
  joined=$(printf '%s, ' "${reasons[@]}")
  echo "${joined%, }"
}

# After assess of KIT_FOLDER: the one line on the revision parts used as they are
revision_note() {
  local dir=$1 part old new notes=() compilers=""
  new=$($mingw-g++-posix --version | head -n 1)
  for part in "${revised[@]}"; do
    old=$(sed -n 's/^source: [^ ]* //p' "$dir/stamps/$part")
    if [ "$old" != "$(version_of "$part")" ]; then
      notes+=("$part from $(source_package "$part") $old, this machine has $(version_of "$part")")
    fi
    old=$(sed -n 's/^compiler: //p' "$dir/stamps/$part")
    if [ "$old" != "$new" ] && [[ "$compilers" != *"[$old]"* ]]; then
      compilers+="[$old]"
      notes+=("built with $old, this machine has $new")
    fi
  done
  [ ${#notes[@]} -gt 0 ] || notes=("the recipes they build on")
  local joined
  joined=$(printf '%s; ' "${notes[@]}")
  echo "windows-kit: NOTE: the kit in $kit differs from this machine's Debian packages only in" \
    "revisions (${joined%; }); the Windows build and checks use it as it is" \
    "(bash tools/windows-kit.sh --exact rebuilds it)"
}

ready() { # after assess of the kit: says so, and exits
  if [ ${#revised[@]} -gt 0 ]; then
    revision_note "$kit"
  else
    echo "windows-kit: the kit in $kit matches the recipe ($(du -sh "$sysroot" | cut -f1))"
  fi
  exit 0
}

if [ "$mode" = check ]; then
  if ! recipe_inputs; then
    [ "$quiet" = yes ] || echo "windows-kit: can't compare the kit with its recipe: the MinGW" \
      "compiler or Debian's Qt and FFmpeg packages are missing (bash tools/windows-deps.sh)"
    exit 1
  fi
  compute_recipes
  assess "$kit"
  case "$(score)" in
    0 | 1)
      [ "$quiet" = yes ] || (ready)
      exit 0
      ;;
    *)
      [ "$quiet" = yes ] || echo "windows-kit: the kit in $kit is not ready: $(describe)"
      exit 1
      ;;
  esac
fi

# --- taking a kit --------------------------------------------------------------------------

# The folder a kit's files name (from FFmpeg's pkg-config file), empty when unknown
built_for() {
  sed -n 's|^prefix=\(.*\)/sysroot$|\1|p' "$1/sysroot/lib/pkgconfig/libavutil.pc" 2>/dev/null |
    head -n 1
}

staging=""
trap '[ -z "$staging" ] || rm -rf "$staging"' EXIT
new_staging() {
  [ -z "$staging" ] || rm -rf "$staging"
  mkdir -p "$(dirname "$kit")"
  staging=$(mktemp -d "$(dirname "$kit")/.vorlune-windows-kit.XXXXXX")
}

# Puts the kit in the staging folder in the kit's place (the build logs stay).
take_staging() {
  mkdir -p "$kit"
  rm -rf "$sysroot" "$stamps" "$kit/toolchain.cmake"
  mv "$staging/sysroot" "$staging/stamps" "$kit/"
  [ ! -f "$staging/toolchain.cmake" ] || mv "$staging/toolchain.cmake" "$kit/"
  rm -rf "$staging"
  staging=""
}

bash "$top/tools/windows-deps.sh"
compute_recipes
assess "$kit"
best=kit
best_score=$(score)
[ "$best_score" -gt 1 ] || ready
found=() # the kits looked at and what each needs
if [ -d "$stamps" ]; then
  echo "windows-kit: the kit in $kit is not ready: $(describe)"
  found+=("$kit: $(describe)")
else
  echo "windows-kit: no kit in $kit"
fi

if [ -n "$from" ] && [ -d "$from/stamps" ] && [ "$(realpath -m "$from")" != "$kit" ]; then
  if [ "$(built_for "$from")" = "$kit" ]; then
    assess "$from"
    [ "$(score)" -eq 0 ] || found+=("$from: $(describe)")
    if [ "$(score)" -lt "$best_score" ]; then
      best=from
      best_score=$(score)
    fi
  else
    echo "windows-kit: the kit in $from was built for $(built_for "$from"), not for $kit; not used"
  fi
fi

if [ "$best_score" -gt 0 ] && [ -f "$archive" ]; then
  expected=$(awk '{ print $1; exit }' "$archive.sha256" 2>/dev/null || true)
  if [ -z "$expected" ]; then
    echo "windows-kit: FAILED: no checksum beside $archive (expected $archive.sha256)" >&2
    exit 1
  fi
  if [ "$(sha256sum <"$archive" | cut -d' ' -f1)" != "$expected" ]; then
    echo "windows-kit: FAILED: $archive does not match its SHA-256 in $archive.sha256:" \
      "a damaged or partial copy; fetch it again" >&2
    exit 1
  fi
  new_staging
  start=$SECONDS
  tar -xJf "$archive" -C "$staging"
  echo "windows-kit: unpacked $archive (SHA-256 verified) in $((SECONDS - start)) s"
  if [ "$(built_for "$staging")" != "$kit" ]; then
    echo "windows-kit: the archive's kit was built for $(built_for "$staging"), not for $kit; not used"
  else
    assess "$staging"
    [ "$(score)" -eq 0 ] || found+=("$archive: $(describe)")
    if [ "$(score)" -lt "$best_score" ]; then
      best=archive
      best_score=$(score)
    fi
  fi
fi

case "$best" in
  from)
    new_staging
    cp -a "$from/sysroot" "$from/stamps" "$staging/"
    [ ! -f "$from/toolchain.cmake" ] || cp -a "$from/toolchain.cmake" "$staging/"
    take_staging
    echo "windows-kit: took the kit from $from into $kit"
    ;;
  archive)
    take_staging
    echo "windows-kit: took the kit from $archive into $kit"
    ;;
esac
if [ -n "$staging" ]; then
  rm -rf "$staging"
  staging=""
fi

assess "$kit"
[ "$(score)" -gt 1 ] || ready
if [ "$(score)" -eq 3 ] && [ "$mode" = no-base ]; then
  if [ ${#found[@]} -eq 0 ]; then
    echo "windows-kit: FAILED: no Windows build kit: none in $kit${from:+ or $from} and no" \
      "archive at $archive. Get one: the prebuilt archive (README, \"Windows\";" \
      "VORLUNE_WINDOWS_KIT_ARCHIVE=FILE names it), or bash tools/windows-kit.sh builds it from" \
      "source (about an hour)" >&2
  else
    joined=$(printf '%s; ' "${found[@]}")
    echo "windows-kit: FAILED: no usable Windows build kit (${joined%; }): Qt's base parts are" \
      "never built here. Build the kit with bash tools/windows-kit.sh (about an hour) and" \
      "provide it as a new archive (README, \"Windows\")" >&2
  fi
  exit 1
fi

# --- building what is left ---------------------------------------------------------------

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
  printf '%s\n' "${recipes[$part]}" >"$stamps/$part"
  echo "windows-kit: $part built in $(( $(date +%s) - start )) s"
done
echo "windows-kit: done in $(( $(date +%s) - total_start )) s; $sysroot is $(du -sh "$sysroot" | cut -f1)"

if [ "${VORLUNE_WINDOWS_KIT_KEEP_BUILD:-0}" != 1 ]; then
  rm -rf "$work"
fi
assess "$kit"
[ ${#revised[@]} -eq 0 ] || revision_note "$kit"
