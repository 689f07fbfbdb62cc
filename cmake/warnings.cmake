# Warnings for the project's own targets. -Werror comes from the CI presets
# through CMAKE_COMPILE_WARNING_AS_ERROR, never from here.
function(lanternfly_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
      -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
      -Wimplicit-fallthrough
      # Tables of cases leave trailing members to their defaults on purpose.
      -Wno-missing-field-initializers)
    # GCC 12 reports impossible overlaps in inlined std::string
    # concatenation at -O3 (a known false positive of that release).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-restrict)
    endif()
  endif()
endfunction()
