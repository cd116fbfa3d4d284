# A Debian package through CPack: `cpack -G DEB` in the build directory makes
# quadspray_<version>_<arch>.deb with /usr/bin/quadspray and the manual page, gzipped as Debian
# policy wants it. A plain `cmake --install` puts the page in uncompressed, as its own
# component; the package takes the gzipped copy instead.

find_program(QUADSPRAY_GZIP gzip)
if(QUADSPRAY_GZIP)
  set(manual_gz ${CMAKE_CURRENT_BINARY_DIR}/quadspray.1.gz)
  # -n keeps the name and time out of the archive, so the package is reproducible.
  add_custom_command(OUTPUT ${manual_gz}
    COMMAND ${QUADSPRAY_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/man/quadspray.1 > ${manual_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/quadspray.1
    VERBATIM)
  add_custom_target(quadspray_manual_gz ALL DEPENDS ${manual_gz})
  install(FILES ${manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT packaged_manual EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quadspray)
set(CPACK_PACKAGE_VENDOR "quadspray developers")
set(CPACK_PACKAGE_CONTACT "quadspray developers <quadspray@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes a scene file of N random quads")
set(CPACK_PACKAGE_DESCRIPTION
  "quadspray N writes mess.an8, an Anim8or text scene with one mesh of 4N random integer\n"
  "points and N four-sided faces, each face with four points of its own. The generator is\n"
  "seeded with N, so the same N gives the same file. For testing importers, viewers and\n"
  "renderers on scenes of any size.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package from two components: the program and the gzipped page, not the plain one.
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${CMAKE_BINARY_DIR};quadspray;program;/"
  "${CMAKE_BINARY_DIR};quadspray;packaged_manual;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The program uses the C library alone; glibc 2.34 is the oldest that has the symbols it links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34)")
include(CPack)
