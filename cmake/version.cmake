# The version lives in one place, project(VERSION) in CMakeLists.txt. From it
# come the header version.h (LANTERNFLY_VERSION, lanternfly::kVersion) for
# any target that links lanternfly_version, the Windows version resources
# and the package names.
configure_file(${PROJECT_SOURCE_DIR}/cmake/version.h.in
               ${PROJECT_BINARY_DIR}/generated/version.h @ONLY)
add_library(lanternfly_version INTERFACE)
target_include_directories(lanternfly_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

# Gives a Windows executable its version resource (product, version, file
# name, description); does nothing elsewhere.
function(lanternfly_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  set(LANTERNFLY_RC_NAME ${target})
  set(LANTERNFLY_RC_DESCRIPTION ${description})
  set(rc ${PROJECT_BINARY_DIR}/generated/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

if(WIN32)
  enable_language(RC)
endif()
