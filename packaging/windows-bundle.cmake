# Install-time step (Windows): copies into _internal/ every DLL that the program library
# (vorlune_program) and the shipped Qt plugins (vorlune_plugins, below _internal/plugins) import,
# directly or not, from the folders vorlune_dll_folders (the kit's Qt, FFmpeg, zlib and dav1d,
# the MinGW runtime), and strips them and the plugins. An import found in none of them must be one of Windows' own DLLs
# (windows_dlls); any other is an error, so that the package never depends on a DLL that only
# the build machine has.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

set(windows_dlls
  [[^api-ms-win-]] [[^ext-ms-win-]]
  [[^(kernel32|kernelbase|ntdll|user32|gdi32|gdiplus|advapi32|shell32|shlwapi|ole32|oleaut32)\.dll$]]
  [[^(comctl32|comdlg32|imm32|winmm|version|uxtheme|dwmapi|shcore|setupapi|userenv|netapi32)\.dll$]]
  [[^winspool\.drv$]]
  [[^(ws2_32|iphlpapi|dnsapi|secur32|crypt32|bcrypt|ncrypt|wtsapi32|mpr|authz|rpcrt4)\.dll$]]
  [[^(msvcrt|d3d9|d3d11|d3d12|dxgi|dcomp|dwrite|d2d1|opengl32|glu32|propsys|powrprof)\.dll$]]
  [[^(mf|mfplat|mfreadwrite|mfcore|evr|ksuser|avrt|mmdevapi|strmiids|msdmo|dmoguids)\.dll$]]
  [[^(uiautomationcore|oleacc|usp10|wininet|winhttp|normaliz)\.dll$]])

set(internal "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/_internal")
set(queue "${internal}/${vorlune_program}")
foreach(plugin IN LISTS vorlune_plugins)
  list(APPEND queue "${internal}/plugins/${plugin}")
  execute_process(COMMAND ${vorlune_strip} --strip-unneeded "${internal}/plugins/${plugin}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Vorlune package: could not strip ${internal}/plugins/${plugin}")
  endif()
endforeach()

set(seen)
set(bundled)
set(system)
while(queue)
  list(POP_FRONT queue file)
  execute_process(COMMAND ${vorlune_objdump} -p ${file}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE failed ERROR_VARIABLE message)
  if(failed)
    message(FATAL_ERROR "Vorlune package: objdump could not read ${file}: ${message}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${dump}")
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^DLL Name: *" "" name "${import}")
    string(STRIP "${name}" name)
    string(TOLOWER "${name}" key)
    if(key IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${key})
    set(found)
    foreach(folder IN LISTS vorlune_dll_folders)
      file(GLOB candidates "${folder}/*.dll")
      foreach(candidate IN LISTS candidates)
        get_filename_component(candidate_name ${candidate} NAME)
        string(TOLOWER "${candidate_name}" candidate_key)
        if(candidate_key STREQUAL key)
          set(found ${candidate})
          break()
        endif()
      endforeach()
      if(found)
        break()
      endif()
    endforeach()
    if(found)
      get_filename_component(found_name ${found} NAME)
      file(COPY_FILE ${found} "${internal}/${found_name}")
      execute_process(COMMAND ${vorlune_strip} --strip-unneeded "${internal}/${found_name}"
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "Vorlune package: could not strip ${internal}/${found_name}")
      endif()
      list(APPEND bundled ${found_name})
      list(APPEND queue "${internal}/${found_name}")
      continue()
    endif()
    set(windows_own FALSE)
    foreach(pattern IN LISTS windows_dlls)
      if(key MATCHES "${pattern}")
        set(windows_own TRUE)
      endif()
    endforeach()
    if(NOT windows_own)
      message(FATAL_ERROR "Vorlune package: ${file} imports ${name}, which is neither in "
                          "${vorlune_dll_folders} nor one of Windows' own DLLs.")
    endif()
    list(APPEND system ${name})
  endforeach()
endwhile()

list(LENGTH bundled count)
list(SORT bundled CASE INSENSITIVE)
list(SORT system CASE INSENSITIVE)
message(STATUS "Bundled ${count} DLLs into ${internal}: ${bundled}")
message(STATUS "Windows' own DLLs the program imports: ${system}")

cmake_policy(POP)
