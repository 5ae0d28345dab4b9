# Fails unless the module's dynamic symbol table defines exactly the three
# exports.
execute_process(COMMAND nm -D --defined-only ${MODULE} OUTPUT_VARIABLE symbols
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" names "${symbols}")
string(REGEX REPLACE "\n" "" names "${names}")
list(SORT names)
if(NOT names STREQUAL "vfAction;vfExpress;vfGetInfo")
  message(FATAL_ERROR "${MODULE} defines ${names}, expected vfAction;vfExpress;vfGetInfo")
endif()
