# Installation and packaging. `cmake --install` puts the program into bin/ and,
# outside Windows, its manual page into share/man/man1/. CPack builds a Debian
# package from the same install rules (a ZIP archive on Windows). The package
# version is the project's version; the banner the program prints is its own
# text and does not follow it.

include(GNUInstallDirs)

install(TARGETS dirtally RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/dirtally.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(DIRTALLY_PACKAGE_MAINTAINER "dirtally developers <dirtally@localhost>"
    CACHE STRING "Maintainer named in the package")

set(CPACK_PACKAGE_NAME dirtally)
set(CPACK_PACKAGE_VENDOR dirtally)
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
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The package carries the manual page compressed, as Debian's own do;
  # `cmake --install` leaves it plain.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/CompressManPages.cmake)
endif()

include(CPack)
