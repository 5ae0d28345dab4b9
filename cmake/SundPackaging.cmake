# What we hand out, made by the `package` target (CPack):
# - the cross build: a zip of the three Windows modules with a note on
#   installing them and their SHA256SUMS;
# - the native build: a Debian package with the frei0r plug-ins in the
#   system's frei0r folder (and what Shotcut and Kdenlive need to list them),
#   the OBS Studio module where OBS looks, vfhost on the PATH and the native
#   modules beside the real vfhost, where it finds them by bare name.
# Included at the end of the top-level CMakeLists.txt, once every target
# exists.

set(CPACK_PACKAGE_NAME sundermark)
set(CPACK_PACKAGE_VENDOR "Kestrovale")
set(CPACK_PACKAGE_CONTACT "Kestrovale")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Sundermark channel-excess video effects (frei0r plug-ins) and their reference host")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(SUND_MODULES SundBlue SundRed SundGreen)

if(WIN32)
  # The checksums of the modules as built, beside them in the archive.
  set(sums ${PROJECT_BINARY_DIR}/package/SHA256SUMS)
  list(TRANSFORM SUND_MODULES APPEND .vft OUTPUT_VARIABLE module_files)
  add_custom_command(OUTPUT ${sums}
    COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY} "-DFILES=${module_files}"
            -DOUTPUT=${sums} -P ${CMAKE_CURRENT_LIST_DIR}/Sha256Sums.cmake
    DEPENDS ${SUND_MODULES} ${CMAKE_CURRENT_LIST_DIR}/Sha256Sums.cmake
    COMMENT "SHA256SUMS of the modules"
    VERBATIM)
  add_custom_target(module_sums ALL DEPENDS ${sums})

  install(TARGETS ${SUND_MODULES} LIBRARY DESTINATION . COMPONENT modules)
  install(FILES ${sums} ${PROJECT_SOURCE_DIR}/packaging/INSTALL-windows.txt
          DESTINATION . COMPONENT modules)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME Sundermark-${PROJECT_VERSION}-win32)
else()
  # vfhost looks for a bare module name next to its own file, with symbolic
  # links resolved: the real vfhost lives with the modules and libraries in a
  # private folder (found through its $ORIGIN run path), and bin/ holds a link
  # to it.
  set(SUND_PRIVATE_DIR lib/sundermark)
  install(TARGETS ${SUND_MODULES} Vft32 winplatform
          LIBRARY DESTINATION ${SUND_PRIVATE_DIR} COMPONENT vfhost)
  if(TARGET vfhost)
    install(TARGETS vfhost RUNTIME DESTINATION ${SUND_PRIVATE_DIR} COMPONENT vfhost)
    set(link ${PROJECT_BINARY_DIR}/package/bin/vfhost)
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package/bin)
    file(CREATE_LINK ../${SUND_PRIVATE_DIR}/vfhost ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION bin COMPONENT vfhost)
  endif()

  # What the package holds and how each host uses it.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-linux.txt DESTINATION share/doc/sundermark
          RENAME README COMPONENT frei0r)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)  # vfhost; the rest is stripped when built
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Our own libraries, which dpkg-shlibdeps must not look for in other packages.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  # The hosts the package brings the effect to.
  set(CPACK_DEBIAN_PACKAGE_ENHANCES "ffmpeg, gstreamer1.0-plugins-bad, melt, kdenlive, shotcut, obs-studio")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "frei0r filter plug-ins sundblue, sundred and sundgreen for ffmpeg, GStreamer and MLT, "
    "listed by Kdenlive and Shotcut, and an OBS Studio module with the same three filters: "
    "how far one colour channel rises above the other two, as a grey map. Also the "
    "reference host vfhost with the native builds of the SundBlue, SundRed and SundGreen "
    "modules.")
endif()

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in ${CPACK_PROJECT_CONFIG_FILE}
               @ONLY)
include(CPack)
