# Fails when an include points up or sideways between the source folders.
# Run as: cmake -DSOURCE_DIR=<repo> -P check_layers.cmake
#
# Each folder lists the folders it may include from besides itself. The
# platform floor includes nothing of ours; the two programs sit on top and
# nothing includes them.
set(allowed_platform "")
set(allowed_input platform)
set(allowed_hook platform input)
set(allowed_store platform input)
set(allowed_statusline platform input store)
set(allowed_sessions platform input store)
set(allowed_app platform input hook store statusline)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")
set(violations "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT DEFINED allowed_${folder})
    list(APPEND violations "src/${source}: folder '${folder}' has no place in the layer table")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"([^/\"]+)/" _ "${line}")
    set(target "${CMAKE_MATCH_1}")
    if(target STREQUAL "" OR target STREQUAL folder)
      continue()
    endif()
    list(FIND allowed_${folder} "${target}" index)
    if(index EQUAL -1)
      list(APPEND violations "src/${source}: includes ${target}/ (${line})")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the layer order:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "Layer order holds in ${count} source files")
