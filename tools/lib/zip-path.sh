#!/usr/bin/env bash
# Prints the path of the installation ZIP of a configured build folder (the Linux or the Windows
# one), Vorlune-VERSION-SYSTEM-ARCH.zip, as CPack names it there: read from the folder's
# CPackConfig.cmake, which CMake writes from project()'s version (packaging/zip.cmake). The ZIP
# itself need not exist yet. Fails with a message when the folder is not configured.
# Usage: tools/lib/zip-path.sh BUILD_DIR
set -euo pipefail
build=$(realpath -m "$1")
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake" 2>/dev/null || true)
if [ -z "$name" ]; then
  echo "zip-path: $build is not a configured build folder (no CPACK_PACKAGE_FILE_NAME in its CPackConfig.cmake)" >&2
  exit 1
fi
echo "$build/$name.zip"
