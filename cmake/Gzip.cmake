# Writes OUTPUT, INPUT compressed the way Debian ships documentation: gzip at
# its best compression, without the name and time of the input, so that the
# same text always gives the same bytes.
# Usage: cmake -DINPUT=... -DOUTPUT=... -P Gzip.cmake
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9 -n -c ${INPUT} OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE failed)
if(failed)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "gzip failed on ${INPUT}: ${failed}")
endif()
