# CPack: the ZIP of the installation folder, e.g. Vorlune-VERSION-linux-x86_64.zip (VERSION:
# project()'s), holding one top folder of the same name; tools/lib/zip-path.sh reads the name.
if(WIN32)
  set(vorlune_system windows)
elseif(APPLE)
  set(vorlune_system macos)
else()
  string(TOLOWER ${CMAKE_SYSTEM_NAME} vorlune_system)
endif()
string(TOLOWER ${CMAKE_SYSTEM_PROCESSOR} vorlune_arch)
if(vorlune_arch MATCHES "^(amd64|x64)$")
  set(vorlune_arch x86_64)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${vorlune_system}-${vorlune_arch})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Strips the executable; the bundled system libraries come stripped already.
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
