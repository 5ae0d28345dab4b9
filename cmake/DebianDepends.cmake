# Run by cpack once the Debian package's files are staged
# (CPACK_PRE_BUILD_SCRIPTS): its Depends field, from dpkg-shlibdeps over
# every ELF file of the package. CPack's own CPACK_DEBIAN_PACKAGE_SHLIBDEPS
# would do this as well, but it then also adds ldconfig calls to the
# maintainer scripts for any shared object below /usr/lib, and ours are
# plug-ins and private libraries that ldconfig never sees: the scripts would
# serve nothing and leave the package in state "rc" after a removal.
# SUND_DEBIAN_PRIVATE_DIR (set in CPackProjectConfig.cmake) is the folder of
# our own libraries, relative to the package's root.
set(root ${CPACK_TEMPORARY_DIRECTORY})
file(GLOB_RECURSE staged LIST_DIRECTORIES false ${root}/*)
set(elf_files "")
foreach(file IN LISTS staged)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND elf_files ${file})
  endif()
endforeach()

# dpkg-shlibdeps reads debian/control in the folder it runs in.
set(work ${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${work})
file(WRITE ${work}/debian/control
     "Source: ${CPACK_PACKAGE_NAME}\n\nPackage: ${CPACK_PACKAGE_NAME}\nArchitecture: any\n")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
execute_process(
  COMMAND ${DPKG_SHLIBDEPS} -O -l${root}/${SUND_DEBIAN_PRIVATE_DIR} ${elf_files}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE substvars
  ERROR_VARIABLE errors
  RESULT_VARIABLE failed)
if(failed OR NOT substvars MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "CPackDeb: - Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
