# Windows pieces of the module build: exports through module-definition files
# and the host library's import library. Included by SundModules.cmake.

# The import library of Vft32.dll, made from our .def alone; `target` (our
# stand-in) is linked with the same .def. The name of the import library
# target lands in `out_target`.
function(sund_windows_host_library target out_target)
  set(def ${PROJECT_SOURCE_DIR}/host/vft32.def)
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_sources(${target} PRIVATE ${def})
  sund_windows_version_resource(${target} vft32/version_texts.h)

  # dlltool names the library's symbols after the path it is given, so it
  # gets a bare file name: no build folder ends up in a module.
  set(implib ${CMAKE_BINARY_DIR}/lib/libvft32_import.a)
  add_custom_command(OUTPUT ${implib}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def} --output-lib libvft32_import.a
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    DEPENDS ${def}
    COMMENT "Import library of Vft32.dll from host/vft32.def")
  add_custom_target(vft32_import_lib DEPENDS ${implib})
  add_library(vft32_import STATIC IMPORTED GLOBAL)
  set_target_properties(vft32_import PROPERTIES IMPORTED_LOCATION ${implib})
  add_dependencies(vft32_import vft32_import_lib)
  set(${out_target} vft32_import PARENT_SCOPE)
endfunction()

# `target` (vft32/ built once more) as bin/stdcall/Vft32.dll: its four
# functions remove their own arguments (stdcall) and are exported under the
# same undecorated names as in the first stand-in.
function(sund_windows_stdcall_host_library target)
  set(def ${PROJECT_SOURCE_DIR}/host/vft32.def)
  target_compile_definitions(${target} PRIVATE VFT32_CALL=__stdcall)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME Vft32
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/stdcall
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/stdcall)
  target_sources(${target} PRIVATE ${def})
  # Without the "@<bytes>" that stdcall names carry.
  target_link_options(${target} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
  sund_windows_version_resource(${target} vft32/version_texts.h)
endfunction()

# A module's string table and version resources and its exports: vfAction,
# vfExpress and vfGetInfo by name, undecorated, under the module's own file
# name.
function(sund_windows_module name)
  set(SUND_MODULE_FILE ${name}.vft)
  set(def ${CMAKE_BINARY_DIR}/variants/${name}/exports.def)
  configure_file(${PROJECT_SOURCE_DIR}/plugin/exports.def.in ${def} @ONLY)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/variants/strings.rc
    ${PROJECT_SOURCE_DIR}/variants/version.rc ${def})
  sund_link_map(${name})
  # The runtime is linked in, so a guard would not show as an import: look at
  # the module's own symbols, right after linking and before they are split off.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=$<TARGET_FILE:${name}>
            -P ${PROJECT_SOURCE_DIR}/cmake/check_no_static_guards.cmake
    VERBATIM)
endfunction()

# The version resource of a DLL that is no module: variants/version.rc with
# `texts_header` (file name, description; relative to the source folder) as
# its variant header.
function(sund_windows_version_resource target texts_header)
  set(dir ${CMAKE_BINARY_DIR}/variants/${target})
  file(CONFIGURE OUTPUT ${dir}/variant_select.h CONTENT "#include \"${texts_header}\"\n")
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/variants/version.rc)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
