# Linux: the runtime below _internal/, assembled at install time.
#
# The executable finds _internal through an $ORIGIN-relative DT_RPATH. It is DT_RPATH rather
# than the linker's default DT_RUNPATH on purpose: the loader also searches the executable's
# DT_RPATH for the dependencies of every library and dlopen'ed plugin that has no search path
# of its own, so the plugins' libraries (libQt6XcbQpa, libavcodec ...) come from _internal too.
# No wrapper script and no environment variable is involved. The build tree's executable gets
# the same search path (its bin/ has no _internal, so the system's libraries serve there):
# otherwise CMake would pad its RPATH with empty entries, which the loader reads as the
# current working folder.
set_target_properties(Vorlune PROPERTIES INSTALL_RPATH "$ORIGIN/_internal"
                                         BUILD_WITH_INSTALL_RPATH ON)
target_link_options(Vorlune PRIVATE LINKER:--disable-new-dtags)

# The Qt plugins the program loads: the headless platform (the self-test), the X11 platform
# (the show) and the FFmpeg multimedia backend, the only one shipped: the program's own build
# (backend/) in place of Debian's. PNG is built into QtGui, so no image-format plugin is needed;
# the show paints with the raster engine, so no xcb GL integration is needed either.
set(VORLUNE_QT_PLUGINS
  platforms/libqoffscreen.so
  platforms/libqxcb.so)
set(qt_plugins_dir ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
set(plugin_files)
foreach(plugin IN LISTS VORLUNE_QT_PLUGINS)
  if(NOT EXISTS ${qt_plugins_dir}/${plugin})
    message(FATAL_ERROR "The package needs the Qt plugin ${qt_plugins_dir}/${plugin}, which "
                        "is missing (Debian: qt6-qpa-plugins, libqt6multimedia6).")
  endif()
  get_filename_component(plugin_type ${plugin} DIRECTORY)
  install(FILES ${qt_plugins_dir}/${plugin} DESTINATION _internal/plugins/${plugin_type})
  list(APPEND plugin_files ${qt_plugins_dir}/${plugin})
endforeach()
install(FILES $<TARGET_FILE:vorlune_ffmpeg_backend> DESTINATION _internal/plugins/multimedia)
list(APPEND plugin_files $<TARGET_FILE:vorlune_ffmpeg_backend>)

# Every library the executable and those plugins need, found by the loader's own rules.
install(CODE "
  set(vorlune_executable [[$<TARGET_FILE:Vorlune>]])
  set(vorlune_plugins [[${plugin_files}]])
  include([[${CMAKE_CURRENT_SOURCE_DIR}/bundle-libraries.cmake]])
")
