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

# Inside the reader each layer may include the layers before it (and the
# folders its parent may): model < sources < views < terminals < outputs <
# modes < cli. Every reader file sits in one of them; its includes name the
# layer ("sessions/model/snapshot.h").
set(allowed_sessions_model "")
set(allowed_sessions_sources model)
set(allowed_sessions_views model sources)
set(allowed_sessions_terminals model sources views)
set(allowed_sessions_outputs model sources views terminals)
set(allowed_sessions_modes model sources views terminals outputs)
set(allowed_sessions_cli model sources views terminals outputs modes)

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src"
     "${SOURCE_DIR}/src/*.h" "${SOURCE_DIR}/src/*.cpp")

# Checks the includes of `source` (a path below src/) against the table
# allowed_<table><layer>: an include of "<prefix><folder>/..." may name its
# own layer or one the table allows for it. With `strict`, an include of
# "<prefix>..." outside every folder is against the order too.
function(check_includes source table layer prefix strict)
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${prefix}")
  foreach(line IN LISTS includes)
    set(target "")
    if(line MATCHES "\"${prefix}([^/\"]+)/")
      set(target "${CMAKE_MATCH_1}")
    endif()
    if(target STREQUAL "")
      if(strict)
        list(APPEND violations "src/${source}: includes a file in no layer (${line})")
      endif()
      continue()
    endif()
    if(target STREQUAL layer)
      continue()
    endif()
    list(FIND allowed_${table}${layer} "${target}" index)
    if(index EQUAL -1)
      list(APPEND violations "src/${source}: ${layer}/ includes ${target}/ (${line})")
    endif()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

set(violations "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  if(NOT DEFINED allowed_${folder})
    list(APPEND violations "src/${source}: folder '${folder}' has no place in the layer table")
    continue()
  endif()
  check_includes("${source}" "" "${folder}" "" FALSE)
  # Inside the reader, the folder below src/sessions is the layer.
  if(folder STREQUAL "sessions")
    set(layer "")
    if(source MATCHES "^sessions/([^/]+)/")
      set(layer "${CMAKE_MATCH_1}")
    endif()
    if(NOT DEFINED allowed_sessions_${layer})
      list(APPEND violations "src/${source}: in no layer of the reader")
      continue()
    endif()
    check_includes("${source}" "sessions_" "${layer}" "sessions/" TRUE)
  endif()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the layer order:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "Layer order holds in ${count} source files")
