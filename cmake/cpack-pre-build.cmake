# Run by cpack on the staged files of each package. The Windows packages
# carry the manual pages as text; the installer puts every file in one
# folder, the one it adds to Path. The Debian package follows Debian's
# layout: the licence as the machine-readable copyright file, the change log
# as changelog.gz, manual pages compressed.
if(CPACK_SYSTEM_NAME STREQUAL "windows-x64")
  include("${CMAKE_CURRENT_LIST_DIR}/cpack-windows.cmake")
  return()
endif()
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
find_program(gzip gzip REQUIRED)

# copyright: the licence text under a header, each line indented by one
# blank and an empty line written as " .".
file(STRINGS "${doc}/LICENSE" lines)
set(holder "")
set(body "")
foreach(line IN LISTS lines)
  if(holder STREQUAL "" AND line MATCHES "^Copyright \\(c\\) (.+)$")
    set(holder "${CMAKE_MATCH_1}")
  endif()
  if(line STREQUAL "")
    string(APPEND body " .\n")
  else()
    string(APPEND body " ${line}\n")
  endif()
endforeach()
file(WRITE "${doc}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     "${body}")
file(REMOVE "${doc}/LICENSE")

if(EXISTS "${doc}/CHANGELOG.md")
  file(RENAME "${doc}/CHANGELOG.md" "${doc}/changelog")
  execute_process(COMMAND "${gzip}" -9nf "${doc}/changelog" COMMAND_ERROR_IS_FATAL ANY)
endif()
file(GLOB pages "${root}/share/man/man*/*.[1-9]")
foreach(page IN LISTS pages)
  execute_process(COMMAND "${gzip}" -9nf "${page}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
