# cmake -DPROGRAM=path -P CheckNoDesktopLibs.cmake: fails when the program needs a desktop
# library (Qt Widgets, Gui, DBus or OpenGL), so the command-line tools run on a headless gateway.
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE _dyn RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "\\[lib[^]]+\\]" _needed "${_dyn}")
foreach(lib ${_needed})
  if(lib MATCHES "Qt6(Widgets|Gui|DBus|OpenGL)|libGL|libX11|libxcb")
    message(FATAL_ERROR "${PROGRAM} needs ${lib}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: ${_needed}")
