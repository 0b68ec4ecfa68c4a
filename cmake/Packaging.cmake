# Installation and packaging. `cmake --install` puts the program into bin/
# and, outside Windows, its manual page into share/man/man1/ and the README
# and licence into share/doc/dirtally/. CPack builds a Debian package from the
# same install rules, with Debian's copyright file and changelog added, and on
# Windows a ZIP archive: the program, the README, the licence and the manual
# as plain text. The package version is the project's version; the banner the
# program prints is its own fixed text and does not follow it.

include(GNUInstallDirs)

if(WIN32)
  # A ZIP archive is unpacked anywhere and used where it lands: no bin/.
  install(TARGETS dirtally RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  # The manual page as a Windows user can read it: rendered as plain text on
  # the build machine (no bold by overstriking, no underlines), lines ended
  # by CR LF.
  find_program(DIRTALLY_GROFF groff)
  find_program(DIRTALLY_MANDOC mandoc)
  set(manual ${PROJECT_BINARY_DIR}/dirtally.txt)
  if(DIRTALLY_GROFF)
    set(render ${DIRTALLY_GROFF} -man -Tutf8 -P-c -P-b -P-u)
  elseif(DIRTALLY_MANDOC)
    set(render ${DIRTALLY_MANDOC} -Tutf8)
  endif()
  if(render)
    add_custom_command(OUTPUT ${manual}
      COMMAND ${CMAKE_COMMAND} "-DRENDER=${render}" -DPAGE=${PROJECT_SOURCE_DIR}/doc/dirtally.1
              -DOUTPUT=${manual} -P ${PROJECT_SOURCE_DIR}/cmake/RenderManual.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/dirtally.1 ${PROJECT_SOURCE_DIR}/cmake/RenderManual.cmake
      COMMENT "Rendering the manual page as text"
      # The render command is a list: quoted for the shell, not cut at its ';'.
      VERBATIM)
    add_custom_target(dirtally_manual_text ALL DEPENDS ${manual})
    install(FILES ${manual} DESTINATION .)
  else()
    message(WARNING "Neither groff nor mandoc found: the ZIP archive goes without the manual")
  endif()
else()
  install(TARGETS dirtally RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/dirtally.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# Any address with a real domain passes Debian's checks; a package built for
# distribution names its real maintainer here.
set(DIRTALLY_PACKAGE_MAINTAINER "The dirtally authors <dirtally@example.org>"
    CACHE STRING "Maintainer named in the package")

set(CPACK_PACKAGE_NAME dirtally)
set(CPACK_PACKAGE_VENDOR "The dirtally authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DIRTALLY_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "catalogue a directory tree into a CSV file")
# Lines of the long description are broken here as the package shows them.
set(CPACK_PACKAGE_DESCRIPTION
    "dirtally walks one directory tree and writes a CSV file with one line
per file: its name, size, CRC-32 and directory relative to the scanned
folder.

While it walks it warns about empty or unreadable files, names that
contain \"5f\", the housekeeping files thumbs.db, descript.ion and
descr.wd3, and names with two blanks in a row. It then reports
duplicates by checksum and, inside the CSV only, places later copies
into a virtual dupes folder and empty or unwanted files into a virtual
bad folder; nothing on disk is moved or changed.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME dirtally-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The package is made by the project from its own sources, with the
  # project's version and no Debian revision: a native package, whose Debian
  # changelog is named changelog (changelog.Debian is for packages of
  # someone else's release, and Debian's checks warn about it here).
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in
                 ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  # Debian's own files go into the package only, not into `cmake --install`.
  set(CPACK_DIRTALLY_DEBIAN_FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
      ${PROJECT_BINARY_DIR}/debian/changelog)
  set(CPACK_DIRTALLY_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides)
  set(CPACK_DIRTALLY_OBJCOPY ${CMAKE_OBJCOPY})
  # Compresses the manual page and the changelog, as Debian's packages carry
  # them, and takes the .comment section off the program.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianPayload.cmake)
endif()

include(CPack)
