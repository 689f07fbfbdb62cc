# Installing and the release packages: a .tar.gz and a .deb for Linux, a
# .zip for Windows. Packages carry stripped executables, and two builds of
# one commit give the same bytes (see cmake/reproducible-archive.cmake).
include(GNUInstallDirs)

# The same folder modes whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(lanternfly_programs lanternfly-indicators)
if(TARGET lanternfly-sessions)
  list(APPEND lanternfly_programs lanternfly-sessions)
endif()
if(TARGET statusline-both)
  # The Windows status line wrapper goes beside the executables, where it looks first.
  list(APPEND lanternfly_programs statusline-both)
endif()
install(TARGETS ${lanternfly_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The documentation: beside the executables on Windows, in the package's
# documentation folder elsewhere, with the manual pages in man1.
if(WIN32)
  set(lanternfly_doc_dir .)
else()
  set(lanternfly_doc_dir ${CMAKE_INSTALL_DOCDIR})
endif()
set(lanternfly_docs LICENSE docs/store-format.md)
if(EXISTS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  list(APPEND lanternfly_docs CHANGELOG.md)
endif()
install(FILES ${lanternfly_docs} DESTINATION ${lanternfly_doc_dir})
# The README as installed: its links lead to the files where they are
# installed, and a file that is not installed is named as a path of the
# source tree instead of a link.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
file(READ ${PROJECT_SOURCE_DIR}/README.md lanternfly_readme)
string(REPLACE "](docs/store-format.md)" "](store-format.md)" lanternfly_readme "${lanternfly_readme}")
if(WIN32)
  set(lanternfly_not_installed contrib/statusline-both.sh bench/README.md docs/architecture.md)
else()
  string(REPLACE "](contrib/statusline-both.sh)" "](examples/statusline-both.sh)" lanternfly_readme
                 "${lanternfly_readme}")
  set(lanternfly_not_installed bench/README.md docs/architecture.md)
endif()
foreach(path ${lanternfly_not_installed})
  string(REPLACE "[`${path}`](${path})" "`${path}` (in the source tree)" lanternfly_readme
                 "${lanternfly_readme}")
  string(REPLACE "[${path}](${path})" "`${path}` (in the source tree)" lanternfly_readme
                 "${lanternfly_readme}")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/installed/README.md "${lanternfly_readme}")
install(FILES ${PROJECT_BINARY_DIR}/installed/README.md DESTINATION ${lanternfly_doc_dir})
if(NOT WIN32)
  # The status line wrapper of the user guide, ready to copy beside the executables.
  install(PROGRAMS contrib/statusline-both.sh DESTINATION ${lanternfly_doc_dir}/examples)
endif()

# The tmux plugin, in the layout the tmux plugin manager loads: its one
# executable .tmux file at the folder's root. It looks for the reader in this
# prefix's bin folder too, from share/lanternfly-indicators/tmux.
if(NOT WIN32 AND TARGET lanternfly-sessions)
  install(PROGRAMS contrib/tmux-plugin/lanternfly-sessions.tmux
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lanternfly-indicators/tmux)
endif()

file(GLOB lanternfly_man_pages ${PROJECT_SOURCE_DIR}/docs/man/*.1)
if(NOT WIN32)
  install(FILES ${lanternfly_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The user service that runs the alerts, in the user unit folder below the
# prefix (share/systemd/user is searched for /usr, /usr/local and ~/.local
# alike). Its ExecStart names the executable's installed path, which is
# known only when installing; a relocatable archive gets /usr/local.
if(NOT WIN32 AND TARGET lanternfly-sessions)
  set(LANTERNFLY_USER_UNIT_DIR share/systemd/user
      CACHE STRING "The systemd user unit folder, below the install prefix")
  set(lanternfly_unit lanternfly-sessions-notify.service)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(prefix MATCHES \"/_CPack_Packages/\" AND \"\$ENV{DESTDIR}\" STREQUAL \"\")
      set(prefix /usr/local)
    endif()
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_BINDIR}\")
      set(LANTERNFLY_UNIT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    else()
      set(LANTERNFLY_UNIT_BINDIR \"\${prefix}/${CMAKE_INSTALL_BINDIR}\")
    endif()
    # The installed README as the unit's documentation, as a file URL: a
    # manual page below a prefix such as ~/.local is one that man need not
    # find, and systemd-analyze verify fails on it then.
    if(IS_ABSOLUTE \"${lanternfly_doc_dir}\")
      set(LANTERNFLY_UNIT_README \"${lanternfly_doc_dir}/README.md\")
    else()
      set(LANTERNFLY_UNIT_README \"\${prefix}/${lanternfly_doc_dir}/README.md\")
    endif()
    string(REPLACE \"%\" \"%25\" LANTERNFLY_UNIT_README \"\${LANTERNFLY_UNIT_README}\")
    string(REPLACE \" \" \"%20\" LANTERNFLY_UNIT_README \"\${LANTERNFLY_UNIT_README}\")
    # A unit file reads % as the start of a specifier.
    string(REPLACE \"%\" \"%%\" LANTERNFLY_UNIT_README \"\${LANTERNFLY_UNIT_README}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/contrib/${lanternfly_unit}.in\"
                   \"${PROJECT_BINARY_DIR}/unit/${lanternfly_unit}\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${LANTERNFLY_USER_UNIT_DIR}\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/unit/${lanternfly_unit}\")
  ")
endif()

# Release packages.
set(CPACK_PACKAGE_NAME lanternfly-indicators)
set(CPACK_PACKAGE_VENDOR "The lanternfly-indicators authors")
set(CPACK_PACKAGE_CONTACT "The lanternfly-indicators authors <maintainers@users.noreply.c-seed-30d3a784.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Agent session indicators: hook and status line command")
set(CPACK_PACKAGE_DESCRIPTION
    "An agent host runs lanternfly-indicators on every hook event of an agent\n"
    "session and as its status line command. It keeps each session's state\n"
    "(working, attention or done) as small JSON files in a per-user folder,\n"
    "where lanternfly-sessions and other readers show them.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  # The .zip, and the installer (packaging/windows/NSIS.template.in) when
  # makensis is there to make it.
  set(CPACK_GENERATOR ZIP)
  find_program(LANTERNFLY_MAKENSIS makensis)
  if(LANTERNFLY_MAKENSIS)
    list(APPEND CPACK_GENERATOR NSIS)
    set(CPACK_NSIS_EXECUTABLE ${LANTERNFLY_MAKENSIS})
    set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/packaging/windows)
    message(STATUS "Packages: .zip and the installer (${LANTERNFLY_MAKENSIS})")
  else()
    message(STATUS "Packages: .zip only; the installer needs makensis (Debian package nsis)")
  endif()
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})

# The Debian package: lanternfly-indicators_<version>_<architecture>.deb.
# The executables are static, so it depends on nothing.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The packages' timestamps: the commit's time, unless SOURCE_DATE_EPOCH
# says otherwise when cpack runs.
set(lanternfly_source_date_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(lanternfly_source_date_epoch STREQUAL "")
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE lanternfly_source_date_epoch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
set(CPACK_LANTERNFLY_SOURCE_DATE_EPOCH "${lanternfly_source_date_epoch}")
set(CPACK_LANTERNFLY_MAN_PAGES ${lanternfly_man_pages})
set(CPACK_LANTERNFLY_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack-project.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/cpack-pre-build.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible-archive.cmake)
include(CPack)
