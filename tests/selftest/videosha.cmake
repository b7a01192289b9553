# cmake -DVIDEO=<clip> -DTEMPLATE=<videosha.cpp.in> -DOUTPUT=<videosha.cpp> -P videosha.cmake
# Writes the launcher's VIDEO_SHA source for a clip the build has just made.
file(SHA256 ${VIDEO} VORLUNE_VIDEO_SHA)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
