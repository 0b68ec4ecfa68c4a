# Run by CPack once the package's files are staged, to give them the form
# Debian's own packages have: every manual page and the Debian changelog
# compressed with gzip -9n (no name or time stamp in the header, so the same
# text always gives the same bytes), and the programs without the .comment
# section, which names only the compilers that built them.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
# Debian's copyright file and changelog beside the README, and the overrides
# of Debian's checks where Debian's tools look for them.
set(usr "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(COPY ${CPACK_DIRTALLY_DEBIAN_FILES} DESTINATION "${usr}/share/doc/dirtally"
     FILE_PERMISSIONS ${readable})
file(MAKE_DIRECTORY "${usr}/share/lintian/overrides")
file(COPY_FILE ${CPACK_DIRTALLY_LINTIAN_OVERRIDES} "${usr}/share/lintian/overrides/dirtally")
file(CHMOD "${usr}/share/lintian/overrides/dirtally" PERMISSIONS ${readable})
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(compress ${staged})
list(FILTER compress INCLUDE REGEX "(/share/man/man[1-9]/[^/]+\\.[1-9]|/share/doc/[^/]+/changelog)$")
foreach(file IN LISTS compress)
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot compress ${file}")
  endif()
endforeach()
set(programs ${staged})
list(FILTER programs INCLUDE REGEX "/bin/[^/]+$")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_DIRTALLY_OBJCOPY}" --remove-section=.comment "${program}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot remove the .comment section of ${program}")
  endif()
endforeach()
