# The test programs' own sources are compiled without the optimiser: they
# only drive the code under test, which keeps its build's flags (the module
# sources a test builds in, and every library it links, are not touched).
# Optimising GoogleTest's macros tripled the compile time of a test file and
# bought nothing the tests check. _FORTIFY_SOURCE needs the optimiser, so it
# goes with it.
function(sund_unoptimised_test_sources target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE
               OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX SUND_TESTS_SOURCE_DIR "${path}" NORMALIZE in_tests)
    if(in_tests AND path MATCHES "\\.cpp$")
      set_property(SOURCE ${source} TARGET_DIRECTORY ${target} APPEND PROPERTY
                   COMPILE_OPTIONS $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-O0;-U_FORTIFY_SOURCE>)
    endif()
  endforeach()
endfunction()
set(SUND_TESTS_SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests)
