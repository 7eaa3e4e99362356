# Cross-builds the Linux stubs for 64-bit ARM with Debian's g++-aarch64-linux-gnu and
# libmspack-dev:arm64 (multiarch):
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux.cmake
# The stubs then run under qemu's user mode: qemu-aarch64 -L /usr/aarch64-linux-gnu STUB.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SFX_CROSS_PREFIX aarch64-linux-gnu)

find_program(CMAKE_C_COMPILER ${SFX_CROSS_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${SFX_CROSS_PREFIX}-g++ REQUIRED)

# The cross compiler finds the C runtime itself (/usr/aarch64-linux-gnu); libmspack's
# arm64 package lies in the multiarch folder, which pkg-config is pointed at alone, so
# the host's libmspack.a is never the one linked.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${SFX_CROSS_PREFIX}/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The stubs are linked with lld (cmake/stub.cmake), but a cross gcc given -fuse-ld=lld
# looks for aarch64-linux-gnu-ld.lld, which Debian's lld does not ship: -B hands it a
# folder of the build's own where ld.lld is the one lld.
find_program(SFX_LLD ld.lld)
if(SFX_LLD)
  set(lld_folder ${CMAKE_BINARY_DIR}/lld-for-gcc)
  file(MAKE_DIRECTORY ${lld_folder})
  file(CREATE_LINK ${SFX_LLD} ${lld_folder}/ld.lld SYMBOLIC)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-B${lld_folder}/")
endif()

# Smaller code, as the stubs need on this processor: no unwind tables (on aarch64 gcc
# makes them even with -fno-asynchronous-unwind-tables, some 12 KB a stub), and atomics
# inline rather than calls into libgcc's helpers with their start-up check.
set(CMAKE_C_FLAGS_INIT "-fno-unwind-tables -mno-outline-atomics")
set(CMAKE_CXX_FLAGS_INIT "-fno-unwind-tables -mno-outline-atomics")

# Stubs that do not fit their payload offset here (cmake/aarch64_left_out.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/aarch64_left_out.cmake)
set(SFX_STUBS_LEFT_OUT ${SFX_AARCH64_LEFT_OUT})
