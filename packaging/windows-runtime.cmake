# Windows: the program library and its runtime below _internal/, assembled at install time.
#
# Windows looks for DLLs beside the executable, never in a subfolder: the installed Vorlune.exe
# is a starter that puts _internal on the DLL search path and loads the program library
# _internal/Vorlune.dll (launcher/windows_starter.cpp). Qt reads its paths from the qt.conf
# compiled into that library (windows-qt.conf: plugins in _internal/plugins), so the
# installation folder holds nothing but Vorlune.exe, media/ and _internal/.
install(TARGETS VorluneProgram RUNTIME DESTINATION _internal LIBRARY DESTINATION _internal)

# The Qt plugins the program loads: the Windows platform (the show), the headless platform
# (the self-test), the FFmpeg multimedia backend, the only one shipped: the program's own build
# (backend/), which imports no Media Foundation, in place of the kit's, and the native widget
# style of the message box. PNG is built into QtGui, so no image-format plugin is needed.
set(VORLUNE_QT_PLUGINS
  platforms/qwindows.dll
  platforms/qoffscreen.dll
  styles/qwindowsvistastyle.dll)
set(qt_plugins_dir ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
set(plugin_files)
install(FILES $<TARGET_FILE:vorlune_ffmpeg_backend> DESTINATION _internal/plugins/multimedia)
foreach(plugin IN LISTS VORLUNE_QT_PLUGINS)
  if(NOT EXISTS ${qt_plugins_dir}/${plugin})
    message(FATAL_ERROR "The package needs the Qt plugin ${qt_plugins_dir}/${plugin}, which "
                        "is missing: build the Windows kit with tools/windows-kit.sh.")
  endif()
  get_filename_component(plugin_type ${plugin} DIRECTORY)
  install(FILES ${qt_plugins_dir}/${plugin} DESTINATION _internal/plugins/${plugin_type})
  list(APPEND plugin_files ${qt_plugins_dir}/${plugin})
endforeach()

# Where the DLLs come from: the kit's Qt, FFmpeg and the libraries FFmpeg links (zlib's
# libzlib1.dll, dav1d's libdav1d.dll), all in the kit's bin/, and the MinGW C++ runtime.
set(dll_folders ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${runtime_path}" OR NOT EXISTS "${runtime_path}")
    message(FATAL_ERROR "The MinGW runtime ${runtime} was not found by ${CMAKE_CXX_COMPILER}.")
  endif()
  get_filename_component(runtime_folder ${runtime_path} DIRECTORY)
  list(APPEND dll_folders ${runtime_folder})
endforeach()
list(REMOVE_DUPLICATES dll_folders)

get_filename_component(binutils_prefix ${CMAKE_CXX_COMPILER} NAME)
string(REGEX REPLACE "g\\+\\+.*$" "" binutils_prefix ${binutils_prefix})
find_program(VORLUNE_MINGW_OBJDUMP ${binutils_prefix}objdump REQUIRED)
find_program(VORLUNE_MINGW_STRIP ${binutils_prefix}strip REQUIRED)

install(CODE "
  set(vorlune_program [[$<TARGET_FILE_NAME:VorluneProgram>]])
  set(vorlune_plugins [[${VORLUNE_QT_PLUGINS};multimedia/ffmpegmediaplugin.dll]])
  set(vorlune_dll_folders [[${dll_folders}]])
  set(vorlune_objdump [[${VORLUNE_MINGW_OBJDUMP}]])
  set(vorlune_strip [[${VORLUNE_MINGW_STRIP}]])
  include([[${CMAKE_CURRENT_SOURCE_DIR}/windows-bundle.cmake]])
")
