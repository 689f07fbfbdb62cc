# Run by cpack after it made the packages: rewrites each .tar.gz and .zip so
# that its bytes depend only on the members' names, contents and modes
# (members sorted by name, owned by root, stamped with SOURCE_DATE_EPOCH).
# The Debian generator does the same by itself.
find_program(python NAMES python3 python)
if(NOT python)
  message(WARNING "python3 not found: ${CPACK_PACKAGE_FILES} left as cpack made them")
  return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.(tar\\.gz|zip)$")
    execute_process(COMMAND "${python}" "${CMAKE_CURRENT_LIST_DIR}/normalize_archive.py" "${package}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
