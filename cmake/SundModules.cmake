# Building the three modules from one source: each gets its variant header
# (file name, channels, texts), generated from variants/variants.cmake, as
# variant_select.h.

if(WIN32)
  enable_language(RC)  # each module's string table is a Windows resource
  include(${CMAKE_CURRENT_LIST_DIR}/SundWindows.cmake)
endif()

include(${PROJECT_SOURCE_DIR}/variants/variants.cmake)
sund_write_variant_list(${SUND_GENERATED_DIR})
sund_write_variant_shell_list(${PROJECT_BINARY_DIR})

# A folder holding variant_select.h, the header of module `name`.
function(sund_variant_include_dir name out_dir)
  set(dir ${CMAKE_BINARY_DIR}/variants/${name})
  sund_write_variant_header(${name} ${dir})
  set(${out_dir} ${dir} PARENT_SCOPE)
endfunction()

# Sets SUND_HOST_LIBRARY to what the modules link for the host library:
# `target` itself, or on Windows the import library made from our .def, so
# the modules would bind to any Vft32.dll with these exports.
function(sund_configure_host_library target)
  if(WIN32)
    sund_windows_host_library(${target} import_target)
    set(SUND_HOST_LIBRARY ${import_target} PARENT_SCOPE)
  else()
    set(SUND_HOST_LIBRARY ${target} PARENT_SCOPE)
  endif()
endfunction()

function(sund_add_module name)
  sund_variant_include_dir(${name} variant_dir)
  add_library(${name} MODULE ${PROJECT_SOURCE_DIR}/variants/variant.cpp)
  target_include_directories(${name} PRIVATE ${variant_dir})
  target_link_libraries(${name} PRIVATE sund_core sund_lean)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".vft" OUTPUT_NAME ${name})
  if(WIN32)
    sund_windows_module(${name})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/module_attach.cpp)
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
    # Only the three exports leave the module, so sibling modules loaded in
    # one process never bind to each other's internals.
    target_link_options(${name} PRIVATE
      -Wl,--version-script=${PROJECT_SOURCE_DIR}/plugin/exports.map)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS
      ${PROJECT_SOURCE_DIR}/plugin/exports.map)
  endif()
  sund_split_debug(${name})  # last: checks above still see the symbols
endfunction()

# A test or tool that uses the module sources directly, built as `name`'s
# variant.
function(sund_link_variant target name)
  sund_variant_include_dir(${name} variant_dir)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/variants/variant.cpp)
  target_include_directories(${target} PRIVATE ${variant_dir})
  target_link_libraries(${target} PRIVATE sund_core)
endfunction()
