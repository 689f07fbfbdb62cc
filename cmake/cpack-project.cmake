# Read by cpack for each generator: the time stamped into the packages.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "" AND NOT CPACK_LANTERNFLY_SOURCE_DATE_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_LANTERNFLY_SOURCE_DATE_EPOCH}")
endif()
