# CMake toolchain for 64-bit Windows, cross-built on Debian with MinGW-w64 (GCC, POSIX threads).
#
# Libraries, headers and CMake packages come from the MinGW runtime and from the Windows build
# kit (Qt and FFmpeg for Windows, made by tools/windows-kit.sh). The kit's folder is
# VORLUNE_WINDOWS_KIT in the environment, else /var/cache/vorlune-windows-kit; its Windows files
# lie in its `sysroot` folder. Qt's build tools (moc, rcc, uic, qsb) are Debian's own Qt of the
# same version, found through QT_HOST_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VORLUNE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORLUNE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLUNE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${VORLUNE_MINGW}-windres)
set(CMAKE_AR ${VORLUNE_MINGW}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${VORLUNE_MINGW}-gcc-ranlib-posix CACHE FILEPATH "Archive indexer")

if(DEFINED ENV{VORLUNE_WINDOWS_KIT} AND NOT "$ENV{VORLUNE_WINDOWS_KIT}" STREQUAL "")
  set(VORLUNE_WINDOWS_KIT "$ENV{VORLUNE_WINDOWS_KIT}")
else()
  set(VORLUNE_WINDOWS_KIT /var/cache/vorlune-windows-kit)
endif()
set(VORLUNE_WINDOWS_SYSROOT ${VORLUNE_WINDOWS_KIT}/sysroot)

set(CMAKE_FIND_ROOT_PATH /usr/${VORLUNE_MINGW} ${VORLUNE_WINDOWS_SYSROOT})
list(APPEND CMAKE_PREFIX_PATH ${VORLUNE_WINDOWS_SYSROOT})
# Programs run on the build machine; everything that is linked comes from the roots above.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config answers for the kit's FFmpeg only, never for the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${VORLUNE_WINDOWS_SYSROOT}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Qt's host tools: Debian's Qt 6.4.2.
set(QT_HOST_PATH /usr CACHE PATH "Host Qt")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt's CMake packages")
