# What makes a build fit to hand out: the same bytes from the same commit in
# any folder at any time, lean module code, debug information kept apart from
# the shipped files, and one version for every binary. Included before any
# target is defined.

# --- The same bytes from the same source ---

# Neither the source nor the build folder ends up in a binary (debug
# information, __FILE__): both are recorded relative. GCC and clang use the
# last matching map, so the build folder, which may lie inside the source
# folder, comes second.
add_compile_options(
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>
  $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>
  $<$<COMPILE_LANG_AND_ID:C,GNU,Clang>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>)

# Run paths in the build relative to $ORIGIN, not naming the build folder.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# Static libraries without member dates, owners or modes, whatever binutils
# defaults to.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
endforeach()

if(WIN32)
  # A PE header carries the link time unless told otherwise; ours stays 0.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# --- Hardened native code ---

# What Debian's dpkg-buildflags gives with every hardening feature on: a
# stack protector, checked libc calls, control-flow protection, position
# independent executables and a read-only GOT bound at start-up. vfhost
# parses untrusted media, and the plug-ins run inside other programs.
# Windows builds are left as they are (the modules' imports are fixed).
option(SUND_HARDENING "Build native code with the usual hardening flags" ON)
if(SUND_HARDENING AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
    add_compile_options(-fcf-protection)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    add_compile_options(-mbranch-protection=standard)
  endif()
  # _FORTIFY_SOURCE needs the optimiser, and the sanitizers check those calls
  # themselves (the fuzzers are built with them); flags given by the user
  # (a packager's CPPFLAGS) decide for themselves. The compiler may define it
  # already (some distributions do), hence the -U.
  set(user_flags "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}")
  if(NOT user_flags MATCHES "-fsanitize|_FORTIFY_SOURCE" AND NOT SUND_BUILD_FUZZERS)
    add_compile_options(
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# --- Lean module code ---

# What the modules and the host library are compiled with: no exceptions and
# no run-time type information, so none of the C++ runtime's machinery for
# them is linked in. tests/windows/check_pe_files.py checks that nothing else
# drags it in either.
add_library(sund_lean INTERFACE)
target_compile_options(sund_lean INTERFACE
  $<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>:-fno-exceptions -fno-rtti>)
if(WIN32)
  # The Windows release build keeps debug information of this code too, for
  # the files split off below; -g changes no generated code.
  target_compile_options(sund_lean INTERFACE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-g>)
endif()

# --- Debug information beside the binary ---

# Moves the debug information of `target` into .debug/<file>.debug next to
# it, where gdb and addr2line look for it through the debug link left in the
# binary, and strips the binary. Build types without optimisation keep
# everything in place. objcopy stamps a PE file it rewrites with the time
# unless SOURCE_DATE_EPOCH says otherwise: 0, as the linker left it.
function(sund_split_debug target)
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  set(debug_file .debug/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory .debug
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}> ${debug_file}
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${debug_file} $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

# Has the linker write `target`'s map (with cross references) beside its
# debug information, as bin/.debug/<file>.map: what went into the binary and
# why, which tests/windows/check_pe_files.py reads.
function(sund_link_map target)
  file(MAKE_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/.debug)
  target_link_options(${target} PRIVATE
    -Wl,-Map=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/.debug/$<TARGET_FILE_NAME:${target}>.map -Wl,--cref)
endfunction()

# --- One version, one copyright ---

# The copyright line of LICENSE, for the version resources and the packages.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE SUND_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
if(NOT SUND_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no copyright line")
endif()

# The project version and copyright for C, C++ and resource scripts:
# sund_version.h on the include path of everything we compile.
set(SUND_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
# Four numbers for the fixed part of a Windows version resource.
set(SUND_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR}")
foreach(part PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    string(APPEND SUND_VERSION_NUMBERS ",0")
  else()
    string(APPEND SUND_VERSION_NUMBERS ",${PROJECT_VERSION_${part}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/sund_version.h.in ${SUND_GENERATED_DIR}/sund_version.h
               @ONLY)
