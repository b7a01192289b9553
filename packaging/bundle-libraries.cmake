# Install-time step (Linux): copies into _internal/ every shared library that the executable
# (vorlune_executable) and the shipped Qt plugins (vorlune_plugins) need, directly or not,
# except what every system has and must not be bundled (see system_libraries). Each library
# is copied under its soname as a plain file (no symbolic links in the ZIP). A library or
# plugin that carries a search path of its own gets an $ORIGIN-relative one instead.
set(system_libraries
  # glibc and the dynamic loader
  [[^ld-linux]]
  [[^lib(c|m|mvec|dl|pthread|rt|resolv|util|anl|nsl|BrokenLocale|thread_db)\.so]]
  # the C++ runtime: every Debian system has it (apt is written in C++), and a GPU driver
  # loaded into the process needs the system's own, possibly newer one
  [[^libstdc\+\+\.so]]
  [[^libgcc_s\.so]]
  # libglvnd: the GL dispatch libraries that load the machine's own GPU driver
  [[^lib(GL|EGL|GLX|OpenGL|GLdispatch|GLESv1_CM|GLESv2)\.so]]
  # the X11 client core that libglvnd's libGLX itself is linked with: present wherever GL
  # is, and shared with the system's GPU driver
  [[^lib(X11|xcb|Xau|Xdmcp)\.so]])

set(internal "${CMAKE_INSTALL_PREFIX}/_internal")

file(GET_RUNTIME_DEPENDENCIES
  EXECUTABLES ${vorlune_executable}
  MODULES ${vorlune_plugins}
  RESOLVED_DEPENDENCIES_VAR resolved
  UNRESOLVED_DEPENDENCIES_VAR unresolved
  CONFLICTING_DEPENDENCIES_PREFIX conflicting
  PRE_EXCLUDE_REGEXES ${system_libraries})

if(unresolved)
  message(FATAL_ERROR "Vorlune package: shared libraries not found on this system: ${unresolved}")
endif()
# /lib and /usr/lib are one folder on current Debian; two paths to the same file are no conflict.
foreach(name IN LISTS conflicting_FILENAMES)
  set(real_paths)
  foreach(path IN LISTS conflicting_${name})
    file(REAL_PATH ${path} real)
    list(APPEND real_paths ${real})
  endforeach()
  list(REMOVE_DUPLICATES real_paths)
  list(LENGTH real_paths count)
  if(count GREATER 1)
    message(FATAL_ERROR "Vorlune package: ${name} resolves to different files: ${real_paths}")
  endif()
  list(GET conflicting_${name} 0 first)
  list(APPEND resolved ${first})
endforeach()

# Search paths of the copied files: libraries look beside themselves, plugins two folders up.
function(vorlune_own_search_path file origin)
  file(READ_ELF "$ENV{DESTDIR}${file}" RPATH rpath RUNPATH runpath)
  if(rpath OR runpath)
    file(RPATH_SET FILE "$ENV{DESTDIR}${file}" NEW_RPATH "${origin}")
  endif()
endfunction()

list(LENGTH resolved library_count)
message(STATUS "Bundling ${library_count} shared libraries into ${internal}")
foreach(library IN LISTS resolved)
  get_filename_component(name ${library} NAME)
  file(REAL_PATH ${library} real)
  file(INSTALL DESTINATION ${internal} TYPE FILE FILES ${real} RENAME ${name} PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  vorlune_own_search_path(${internal}/${name} [[$ORIGIN]])
endforeach()
foreach(plugin IN LISTS vorlune_plugins)
  get_filename_component(type_dir ${plugin} DIRECTORY)
  get_filename_component(type ${type_dir} NAME)
  get_filename_component(name ${plugin} NAME)
  vorlune_own_search_path(${internal}/plugins/${type}/${name} [[$ORIGIN/../..]])
endforeach()
