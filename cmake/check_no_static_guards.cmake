# Fails when a linked module holds the C++ runtime's guard for lazily
# initialised statics: a module chooses everything at load, so rendering
# takes no lock. Usage: cmake -DNM=<nm> -DMODULE=<file> -P check_no_static_guards.cmake
execute_process(COMMAND ${NM} ${MODULE} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR symbols STREQUAL "")
  message(FATAL_ERROR "${MODULE}: no symbol table to check for static-initialisation guards")
endif()
if(symbols MATCHES "__cxa_guard")
  message(FATAL_ERROR "${MODULE} holds a static-initialisation guard (__cxa_guard_*)")
endif()
