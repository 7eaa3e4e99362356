# Cross-builds the stubs as 64-bit Windows console programs (Debian's
# g++-mingw-w64-x86-64). The shipped stubs are 32-bit; these stand in for them under
# 64-bit Wine where the machine cannot run 32-bit programs (scripts/test-windows.sh):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SFX_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
