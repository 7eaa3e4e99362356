# What both mingw-w64 toolchain files share; they set SFX_MINGW_PREFIX and
# CMAKE_SYSTEM_PROCESSOR first, then include this.
set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER ${SFX_MINGW_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${SFX_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER ${SFX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SFX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# printf and friends come from msvcrt.dll. mingw swaps in its own bundled printf
# (some 20 KB) when __USE_MINGW_ANSI_STDIO is on, and libstdc++'s configuration header
# turns it on unconditionally, so <stdio.h> is read first, with it off, in every file.
set(SFX_MINGW_STDIO "-D__USE_MINGW_ANSI_STDIO=0 -include stdio.h")
# Small code; no unwind tables; libgcc and libstdc++ (what little is used) linked in,
# so the programs need no DLL beyond the system's own.
set(CMAKE_C_FLAGS_INIT "${SFX_MINGW_STDIO} -fno-asynchronous-unwind-tables -fno-unwind-tables")
set(CMAKE_CXX_FLAGS_INIT "${SFX_MINGW_STDIO} -fno-asynchronous-unwind-tables -fno-unwind-tables")
# CMake's Windows-GNU defaults append -O3 to the *_INIT values, so set the cache outright.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "")
  set(CMAKE_${lang}_FLAGS_MINSIZEREL "-Os -DNDEBUG" CACHE STRING "")
endforeach()
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
