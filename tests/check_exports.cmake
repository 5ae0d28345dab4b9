# Fails unless the module's dynamic symbol table defines exactly the three
# exports, and the module imports no guard for lazily initialised statics:
# everything it chooses is chosen at load, so rendering takes no lock.
function(module_symbols option out)
  execute_process(COMMAND nm -D ${option} ${MODULE} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${MODULE}")
  endif()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

module_symbols(--defined-only defined)
string(REGEX MATCHALL "[^ \n]+\n" names "${defined}")
string(REGEX REPLACE "\n" "" names "${names}")
list(SORT names)
if(NOT names STREQUAL "vfAction;vfExpress;vfGetInfo")
  message(FATAL_ERROR "${MODULE} defines ${names}, expected vfAction;vfExpress;vfGetInfo")
endif()

module_symbols(--undefined-only undefined)
if(undefined MATCHES "__cxa_guard")
  message(FATAL_ERROR "${MODULE} imports a static-initialisation guard:\n${undefined}")
endif()
