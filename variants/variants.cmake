# The three modules, described once. Everything else that names them or sets
# them apart is generated from this table or reads it: each module's header
# (variant_select.h: file name, channels, texts), the list the C++ tools and
# the OBS module read (sund_variants.h, which also names the modules in
# vfhost's help), the OBS module's texts (obs/locale), the frei0r plug-ins
# and the editors' descriptions of them, the targets that build them all
# (sund_modules, sund_frei0r_plugins), and the lists the test scripts read
# (sund_variants.sh).
#
# Per module: its name (and file name, <name>.vft), the colour channel it
# measures, its filter name (also its menu name), its identifier, and one line
# on what it shows.

set(SUND_VARIANTS "")

# Byte indices of the colour channels in a B, G, R pixel (the modules'
# frames); in an R, G, B, A pixel (frei0r frames, GPU textures) index i of
# B, G, R is 2 - i.
set(SUND_BGR_INDEX_blue 0)
set(SUND_BGR_INDEX_green 1)
set(SUND_BGR_INDEX_red 2)

# Adds a module to SUND_VARIANTS and sets SUND_VARIANT_<name>_<FIELD>.
function(sund_variant name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "CHANNEL;FILTER_NAME;IDENTIFIER;DESCRIPTION" "")
  set(bgr_others "")
  foreach(channel blue green red)
    if(NOT channel STREQUAL arg_CHANNEL)
      list(APPEND bgr_others ${SUND_BGR_INDEX_${channel}})
    endif()
  endforeach()
  list(GET bgr_others 0 other_a)
  list(GET bgr_others 1 other_b)
  set(primary ${SUND_BGR_INDEX_${arg_CHANNEL}})
  set(prefix SUND_VARIANT_${name})
  set(${prefix}_CHANNEL ${arg_CHANNEL} PARENT_SCOPE)
  set(${prefix}_FILTER_NAME "${arg_FILTER_NAME}" PARENT_SCOPE)
  set(${prefix}_IDENTIFIER "${arg_IDENTIFIER}" PARENT_SCOPE)
  set(${prefix}_DESCRIPTION "${arg_DESCRIPTION}" PARENT_SCOPE)
  # The measured channel, then the other two in ascending order.
  set(${prefix}_BGR ${primary} ${other_a} ${other_b} PARENT_SCOPE)
  math(EXPR rgba_primary "2 - ${primary}")
  math(EXPR rgba_other_a "2 - ${other_b}")
  math(EXPR rgba_other_b "2 - ${other_a}")
  set(${prefix}_RGBA ${rgba_primary} ${rgba_other_a} ${rgba_other_b} PARENT_SCOPE)
  list(APPEND SUND_VARIANTS ${name})
  set(SUND_VARIANTS ${SUND_VARIANTS} PARENT_SCOPE)
endfunction()

sund_variant(SundBlue CHANNEL blue
  FILTER_NAME "Sundermark Blue" IDENTIFIER "Kestrovale Sundermark Blue"
  DESCRIPTION "Grey map of how far blue rises above red and green")
sund_variant(SundRed CHANNEL red
  FILTER_NAME "Sundermark Red" IDENTIFIER "Kestrovale Sundermark Red"
  DESCRIPTION "Grey map of how far red rises above green and blue")
sund_variant(SundGreen CHANNEL green
  FILTER_NAME "Sundermark Green" IDENTIFIER "Kestrovale Sundermark Green"
  DESCRIPTION "Grey map of how far green rises above red and blue")

# <dir>/variant_select.h: the header of module `name` (variant.h.in).
function(sund_write_variant_header name dir)
  set(prefix SUND_VARIANT_${name})
  set(SUND_VARIANT_NAME ${name})
  foreach(field FILTER_NAME IDENTIFIER DESCRIPTION)
    set(SUND_VARIANT_${field} "${${prefix}_${field}}")
  endforeach()
  list(GET ${prefix}_BGR 0 SUND_VARIANT_PRIMARY)
  list(GET ${prefix}_BGR 1 SUND_VARIANT_OTHER_A)
  list(GET ${prefix}_BGR 2 SUND_VARIANT_OTHER_B)
  list(GET ${prefix}_RGBA 0 SUND_VARIANT_RGBA_PRIMARY)
  list(GET ${prefix}_RGBA 1 SUND_VARIANT_RGBA_OTHER_A)
  list(GET ${prefix}_RGBA 2 SUND_VARIANT_RGBA_OTHER_B)
  configure_file(${PROJECT_SOURCE_DIR}/variants/variant.h.in ${dir}/variant_select.h @ONLY)
endfunction()

# <dir>/sund_variants.h: every module in the table's order, for code that
# deals with all of them.
function(sund_write_variant_list dir)
  set(rows "")
  set(names "")
  foreach(name IN LISTS SUND_VARIANTS)
    set(prefix SUND_VARIANT_${name})
    list(JOIN ${prefix}_RGBA ", " rgba)
    string(APPEND rows
      "  SUND_VARIANT(${name}, ${${prefix}_CHANNEL}, \"${${prefix}_FILTER_NAME}\", ${rgba}) \\\n")
    list(APPEND names "\"${name}\"")
  endforeach()
  list(JOIN SUND_VARIANTS ", " name_list)
  list(JOIN names ", " names)
  file(CONFIGURE OUTPUT ${dir}/sund_variants.h CONTENT
"/* Generated from variants/variants.cmake: edit the table there. */
#ifndef SUND_VARIANTS_H
#define SUND_VARIANTS_H

/* The modules' names, in the table's order: as array elements, and as one
   text for people to read. */
#define SUND_MODULE_NAMES ${names}
#define SUND_MODULE_NAME_LIST \"${name_list}\"

/* One SUND_VARIANT(name, channel, filter name, primary, other A, other B)
   per module: the channel it measures in lower case, and the byte indices of
   that channel and of the other two in an R, G, B, A pixel. */
#define SUND_FOR_EACH_VARIANT(SUND_VARIANT) \\
${rows}
#endif
")
endfunction()

# <dir>/sund_variants.sh: the same table as bash arrays, one element per
# module in the table's order, for the test scripts: its name, its frei0r
# plug-in, the channel it measures and its filter name.
function(sund_write_variant_shell_list dir)
  set(plugins "")
  set(channels "")
  set(filter_names "")
  foreach(name IN LISTS SUND_VARIANTS)
    string(TOLOWER ${name} plugin)
    list(APPEND plugins ${plugin})
    list(APPEND channels ${SUND_VARIANT_${name}_CHANNEL})
    list(APPEND filter_names "\"${SUND_VARIANT_${name}_FILTER_NAME}\"")
  endforeach()
  list(JOIN SUND_VARIANTS " " modules)
  list(JOIN plugins " " plugins)
  list(JOIN channels " " channels)
  list(JOIN filter_names " " filter_names)
  file(CONFIGURE OUTPUT ${dir}/sund_variants.sh CONTENT
"# Generated from variants/variants.cmake: edit the table there.
# shellcheck shell=bash disable=SC2034 # read by the scripts that source it
SUND_MODULES=(${modules})
SUND_FREI0R_PLUGINS=(${plugins})
SUND_CHANNELS=(${channels})
SUND_FILTER_NAMES=(${filter_names})
")
endfunction()
