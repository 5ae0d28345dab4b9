# What we hand out, made by the `package` target (CPack):
# - the cross build: a zip of the three Windows modules with their license,
#   a readme, a note on installing them and their SHA256SUMS, all texts with
#   Windows line ends;
# - the native build: a Debian package with the frei0r plug-ins in the
#   system's frei0r folder (and what Shotcut and Kdenlive need to list them),
#   the OBS Studio module where OBS looks, vfhost on the PATH and the native
#   modules beside the real vfhost, where it finds them by bare name, and
#   what Debian asks of a package: copyright, changelog, readme, manual
#   page, completion; and vfhost-slurm, which runs vfhost's ranges on a
#   Slurm cluster.
# Each package gets SHA256SUMS beside it. Included at the end of the
# top-level CMakeLists.txt, once every target exists.

set(CPACK_PACKAGE_NAME sundermark)
set(CPACK_PACKAGE_VENDOR "Kestrovale")
# The project has no public contact address (docs/packages.md).
set(CPACK_PACKAGE_CONTACT "Kestrovale")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "frei0r video effects mapping where one colour channel stands out")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageSums.cmake)
set(SUND_MODULES ${SUND_VARIANTS})
# Files made for the packages.
set(SUND_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)

# Writes `output` (in SUND_PACKAGING_DIR), `input` gzip-compressed as Debian
# ships documentation, as part of the build (target `target`).
function(sund_gzip target input output)
  set(output ${SUND_PACKAGING_DIR}/${output})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/Gzip.cmake
    COMMENT "Compressing ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# The copyright file in Debian's machine-readable format, the license text
# taken from LICENSE.
function(sund_debian_copyright output)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  string(REGEX REPLACE "^.*\n(Permission )" "\\1" terms "${license}")
  string(STRIP "${terms}" terms)
  string(REPLACE "\n\n" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  string(REGEX REPLACE "^Copyright \\(c\\) " "" holder "${SUND_COPYRIGHT}")
  file(WRITE ${output}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "Comment: The project has no public contact address.\n"
    "\n"
    "Files: *\n"
    "Copyright: ${holder}\n"
    "License: Expat\n"
    "\n"
    "License: Expat\n"
    " ${terms}\n")
endfunction()

if(WIN32)
  set(zip_files ${SUND_PACKAGING_DIR}/zip)
  set(CPACK_PACKAGE_FILE_NAME Sundermark-${PROJECT_VERSION}-win32)
  # The checksums of the modules as built, beside them in the archive.
  set(sums ${zip_files}/SHA256SUMS)
  list(TRANSFORM SUND_MODULES APPEND .vft OUTPUT_VARIABLE module_files)
  add_custom_command(OUTPUT ${sums}
    COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_RUNTIME_OUTPUT_DIRECTORY} "-DFILES=${module_files}"
            -DOUTPUT=${sums} -P ${CMAKE_CURRENT_LIST_DIR}/Sha256Sums.cmake
    DEPENDS ${SUND_MODULES} ${CMAKE_CURRENT_LIST_DIR}/Sha256Sums.cmake
    COMMENT "SHA256SUMS of the modules"
    VERBATIM)
  add_custom_target(module_sums ALL DEPENDS ${sums})

  # Texts with Windows line ends, so that every editor shows their lines.
  set(SUND_ZIP_NAME ${CPACK_PACKAGE_FILE_NAME}.zip)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${zip_files}/LICENSE.txt NEWLINE_STYLE CRLF)
  foreach(text README.txt INSTALL-windows.txt)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/${text} ${zip_files}/${text} @ONLY
                   NEWLINE_STYLE CRLF)
  endforeach()

  install(TARGETS ${SUND_MODULES} LIBRARY DESTINATION . COMPONENT modules)
  install(FILES ${sums} ${zip_files}/LICENSE.txt ${zip_files}/README.txt
          ${zip_files}/INSTALL-windows.txt DESTINATION . COMPONENT modules)

  set(CPACK_GENERATOR ZIP)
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
    set(link ${SUND_PACKAGING_DIR}/bin/vfhost)
    file(MAKE_DIRECTORY ${SUND_PACKAGING_DIR}/bin)
    file(CREATE_LINK ../${SUND_PRIVATE_DIR}/vfhost ${link} SYMBOLIC)
    install(FILES ${link} DESTINATION bin COMPONENT vfhost)

    # Its manual page (tests/vfhost checks it against --help) and bash
    # completion, where man and bash-completion look.
    configure_file(${PROJECT_SOURCE_DIR}/packaging/vfhost.1.in ${SUND_PACKAGING_DIR}/vfhost.1
                   @ONLY)
    sund_gzip(vfhost_manual ${SUND_PACKAGING_DIR}/vfhost.1 vfhost.1.gz)
    install(FILES ${SUND_PACKAGING_DIR}/vfhost.1.gz DESTINATION share/man/man1 COMPONENT vfhost)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/vfhost.bash-completion
            DESTINATION share/bash-completion/completions RENAME vfhost COMPONENT vfhost)

    # vfhost-slurm, which renders a clip in pieces on a Slurm cluster with
    # vfhost render --range and joins them (docs/vfhost.md), and its page.
    configure_file(${PROJECT_SOURCE_DIR}/packaging/vfhost-slurm.in
                   ${SUND_PACKAGING_DIR}/vfhost-slurm @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    install(PROGRAMS ${SUND_PACKAGING_DIR}/vfhost-slurm DESTINATION bin COMPONENT vfhost)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/vfhost-slurm.1.in
                   ${SUND_PACKAGING_DIR}/vfhost-slurm.1 @ONLY)
    sund_gzip(vfhost_slurm_manual ${SUND_PACKAGING_DIR}/vfhost-slurm.1 vfhost-slurm.1.gz)
    install(FILES ${SUND_PACKAGING_DIR}/vfhost-slurm.1.gz DESTINATION share/man/man1
            COMPONENT vfhost)
  endif()

  # What Debian asks of every package in its documentation folder (the
  # readme: what the package holds and how each host uses it), and the
  # lintian tags that do not apply (the file says why).
  set(doc_dir share/doc/${CPACK_PACKAGE_NAME})
  sund_debian_copyright(${SUND_PACKAGING_DIR}/copyright)
  sund_gzip(debian_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog changelog.gz)
  install(FILES ${SUND_PACKAGING_DIR}/copyright ${SUND_PACKAGING_DIR}/changelog.gz
          DESTINATION ${doc_dir} COMPONENT doc)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/README-linux.txt DESTINATION ${doc_dir}
          RENAME README COMPONENT doc)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides
          DESTINATION share/lintian/overrides RENAME ${CPACK_PACKAGE_NAME} COMPONENT doc)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)  # vfhost; the rest is stripped when built
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION video)
  # The hosts the package brings the effect to.
  set(CPACK_DEBIAN_PACKAGE_ENHANCES
      "ffmpeg, gstreamer1.0-plugins-bad, melt, kdenlive, shotcut, obs-studio")
  # What vfhost-slurm calls: sbatch, squeue and scancel; ffprobe to count a
  # clip's frames and ffmpeg to join the pieces.
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ffmpeg, slurm-client")
  # Read here: CPack would escape it for XML when given the file.
  set(description ${PROJECT_SOURCE_DIR}/packaging/debian/description)
  file(READ ${description} CPACK_DEBIAN_PACKAGE_DESCRIPTION)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${description})
  # Depends from dpkg-shlibdeps, without the ldconfig calls CPack's own
  # SHLIBDEPS would add (cmake/DebianDepends.cmake says why).
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake)
  set(SUND_DEBIAN_PRIVATE_DIR usr/${SUND_PRIVATE_DIR})
endif()

set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
configure_file(${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake.in ${CPACK_PROJECT_CONFIG_FILE}
               @ONLY)
include(CPack)
