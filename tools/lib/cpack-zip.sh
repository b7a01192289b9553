#!/usr/bin/env bash
# Has CPack zip the installation folder of a configured and built build folder (the Linux or
# the Windows one: its CPackConfig.cmake names the package) and prints the ZIP's path, size and
# file count.
# Usage: tools/lib/cpack-zip.sh BUILD_DIR TAG   (TAG begins the printed line: package, ...)
set -euo pipefail
build=$(realpath -m "$1")
tag=$2

zip=$(bash "$(dirname "$0")/zip-path.sh" "$build")
cd "$build"
rm -f "$zip"
cpack -G ZIP --config CPackConfig.cmake
if [ ! -f "$zip" ]; then
  echo "$tag: CPack did not produce the ZIP '$zip' (see $build/CPackConfig.cmake)" >&2
  exit 1
fi
files=$(unzip -Z1 "$zip" | grep -vc '/$')
echo "$tag: $zip ($(stat -c %s "$zip") bytes, $(du -h "$zip" | cut -f1), $files files)"
