#!/usr/bin/env bash
# Runs a program of the Windows build under Wine with the Windows build kit's Qt and FFmpeg
# DLLs, the MinGW runtime and the kit's Qt plugins: CTest's emulator for the Windows build's
# tests (CMAKE_CROSSCOMPILING_EMULATOR), and the way to start the build tree's programs by hand.
# An unpacked package needs none of this: run it with plain `wine`.
#
# The Wine prefix is VORLUNE_WINEPREFIX (default ~/.wine-vorlune), made on first use and set to
# report Windows 10. Wine's own messages are off unless WINEDEBUG says otherwise. Without a
# DISPLAY the program gets an Xvfb of its own for the run (Wine needs one for any window, even
# when Qt draws offscreen).
# Usage: tools/windows-wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kit=$(realpath -m "${VORLUNE_WINDOWS_KIT:-/var/cache/vorlune-windows-kit}")
source "$top/tools/lib/wine-env.sh"
wine_prefix_ready

gcc_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
thread_runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
export WINEPATH="$(windows_path "$kit/sysroot/bin");$(windows_path "$gcc_runtime");$(windows_path "$thread_runtime")"
# Wine hands no QT_* variable of the Unix side to Windows programs, but WINEQT_* ones as QT_*:
# pass the caller's (CTest's QT_QPA_PLATFORM, QT_LOGGING_RULES ...) on that way.
for variable in $(compgen -e | grep '^QT_' || true); do
  export "WINE$variable=${!variable}"
done
export WINEQT_PLUGIN_PATH="$(windows_path "$kit/sysroot/plugins")"
if [ -n "${DISPLAY:-}" ]; then
  exec wine "$@"
fi
# Wine's windows need an X display even when Qt draws offscreen: one of its own for this run.
trap xvfb_stop EXIT
xvfb_start
set +e
DISPLAY=$xvfb_display wine "$@"
code=$?
exit $code
