# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads,
# which GoogleTest needs), linked statically so that the executables import
# only the system's own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows 8 API level, the oldest Windows the program runs on: it needs
# GetSystemTimePreciseAsFileTime and LOAD_LIBRARY_SEARCH_SYSTEM32.
add_compile_definitions(_WIN32_WINNT=0x0602 WINVER=0x0602 UNICODE _UNICODE)
# A function that several objects carry (an inline function, a template's
# instance) is kept once by the linker, from whichever object it takes;
# objects compiled at other optimisation levels (the tests at -O1) may hold
# a copy that uses more registers. Without this, GCC would let callers
# rely on the registers that their own copy leaves alone, which for PE
# objects it does even where the linker may take another copy.
add_compile_options(-fno-ipa-ra)
