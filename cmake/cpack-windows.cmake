# Included by cpack-pre-build.cmake for the Windows packages, on the staged
# files. Both packages get the manual pages as plain text beside the other
# documents. For the installer the executables move from bin\ up to the
# top, and the list of files it installs and removes again is written to
# <staging folder>.nsh, which packaging/windows/NSIS.template.in includes.
set(root "${CPACK_TEMPORARY_DIRECTORY}")

find_program(groff groff)
if(groff)
  foreach(page IN LISTS CPACK_LANTERNFLY_MAN_PAGES)
    get_filename_component(name "${page}" NAME_WE)
    execute_process(COMMAND "${groff}" -man -Tutf8 -rHY=0 -P-cbou "${page}"
                    OUTPUT_FILE "${root}/${name}.txt" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
else()
  message(WARNING "groff not found: the Windows packages carry no manual pages")
endif()

if(NOT CPACK_GENERATOR STREQUAL "NSIS")
  return()
endif()

file(GLOB programs RELATIVE "${root}/bin" "${root}/bin/*")
foreach(program IN LISTS programs)
  file(RENAME "${root}/bin/${program}" "${root}/${program}")
endforeach()
file(REMOVE_RECURSE "${root}/bin")

# One line a file, in name order, so that the installer's bytes depend
# only on the files.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(SORT files)
set(install "!macro LanternflyInstallFiles\n")
set(remove "!macro LanternflyDeleteFiles\n")
set(folders "")
set(current "-")
set(bytes 0)
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  if(NOT folder STREQUAL current)
    string(REPLACE "/" "\\" windows_folder "${folder}")
    if(folder STREQUAL "")
      string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
    else()
      string(APPEND install "  SetOutPath \"$INSTDIR\\${windows_folder}\"\n")
      list(APPEND folders "${windows_folder}")
    endif()
    set(current "${folder}")
  endif()
  string(REPLACE "/" "\\" windows_file "${file}")
  string(APPEND install "  File \"${root}/${file}\"\n")
  string(APPEND remove "  Delete \"$INSTDIR\\${windows_file}\"\n")
  file(SIZE "${root}/${file}" size)
  math(EXPR bytes "${bytes} + ${size}")
endforeach()
# Folders deepest first, and only when empty.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  string(APPEND remove "  RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
math(EXPR kilobytes "(${bytes} + 1023) / 1024")
file(WRITE "${root}.nsh"
     "; The installer's files, written by cmake/cpack-windows.cmake.\n"
     "!define LANTERNFLY_SIZE_KB ${kilobytes}\n"
     "${install}!macroend\n"
     "${remove}!macroend\n")
