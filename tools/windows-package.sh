#!/usr/bin/env bash
# Builds the Windows installation ZIP, Vorlune-1.2.0-windows-x86_64.zip: the Windows build kit
# first when it is missing (tools/windows-kit.sh, about an hour and three quarters, once), then
# the cross build (tools/windows-build.sh), then CPack assembles the installation folder
# (Vorlune.exe, media/, _internal/ with the program library, Qt, FFmpeg and the MinGW
# runtime) and zips it. Prints the ZIP's path, size and file count.
# Usage: tools/windows-package.sh [BUILD_DIR]   (default: build-windows/ at the project root)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build-windows}")

bash "$top/tools/windows-build.sh" "$build"

cd "$build"
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' CPackConfig.cmake)
zip="$build/$name.zip"
rm -f "$zip"
cpack -G ZIP --config CPackConfig.cmake
if [ -z "$name" ] || [ ! -f "$zip" ]; then
  echo "windows-package: CPack did not produce the ZIP '$zip' (see $build/CPackConfig.cmake)" >&2
  exit 1
fi
files=$(unzip -Z1 "$zip" | grep -vc '/$')
echo "windows-package: $zip ($(stat -c %s "$zip") bytes, $(du -h "$zip" | cut -f1), $files files)"
