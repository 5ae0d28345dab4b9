# Installs the frei0r component into a scratch prefix and has ffmpeg find
# each plug-in there by name, the way a user's FREI0R_PATH points at it.
# Arguments: BUILD_DIR, PREFIX, INSTALL_DIR (relative to PREFIX), FFMPEG,
# PLUGINS (comma separated), PRELOAD (sanitizer runtime, may be empty).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                        --component frei0r
                OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${installed})")
endif()

set(ENV{FREI0R_PATH} ${PREFIX}/${INSTALL_DIR})
if(PRELOAD)
  set(ENV{LD_PRELOAD} ${PRELOAD})
endif()
string(REPLACE "," ";" PLUGINS "${PLUGINS}")
foreach(plugin IN LISTS PLUGINS)
  if(NOT EXISTS ${PREFIX}/${INSTALL_DIR}/${plugin}.so)
    message(FATAL_ERROR "${plugin}.so is not in ${PREFIX}/${INSTALL_DIR}")
  endif()
  execute_process(COMMAND ${FFMPEG} -hide_banner -nostdin -v error -f lavfi
                          -i testsrc2=size=64x48 -vf frei0r=${plugin} -frames:v 1 -f null -
                  RESULT_VARIABLE ran ERROR_VARIABLE messages)
  if(NOT ran EQUAL 0)
    message(FATAL_ERROR "ffmpeg could not run the installed ${plugin}: ${messages}")
  endif()
endforeach()
