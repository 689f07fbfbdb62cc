# Fails when groff warns about any manual page in MAN_DIR: an unknown macro
# or escape, a bad font change, a line it cannot set.
# Run as: cmake -DGROFF=<groff> -DMAN_DIR=<folder> -P check_man.cmake
file(GLOB pages "${MAN_DIR}/*.[1-9]")
if(NOT pages)
  message(FATAL_ERROR "No manual pages in ${MAN_DIR}")
endif()
set(failures "")
foreach(page IN LISTS pages)
  execute_process(COMMAND "${GROFF}" -man -Tutf8 -ww -z "${page}"
                  RESULT_VARIABLE status ERROR_VARIABLE warnings OUTPUT_QUIET)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    list(APPEND failures "${page}: ${status}\n${warnings}")
  endif()
endforeach()
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "groff warns:\n${text}")
endif()
list(LENGTH pages count)
message(STATUS "${count} manual pages render without warnings")
