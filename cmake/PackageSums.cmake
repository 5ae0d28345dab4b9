# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# SHA256SUMS beside them in CPACK_PACKAGE_DIRECTORY, so that a download can
# be checked before it is unpacked or installed. The packages are still in
# cpack's work folder at this point, under their final names.
set(lines "")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(SHA256 ${package} hash)
  get_filename_component(name ${package} NAME)
  string(APPEND lines "${hash}  ${name}\n")
endforeach()
if(lines)
  file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${lines}")
  message(STATUS "CPack: - checksums: ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
endif()
