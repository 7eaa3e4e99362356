# The Windows stubs that `cmake --install` and `cpack` ship in lib/cryptsfx/windows.
# They come from SFX_WINDOWS_STUB_DIR when it is given; otherwise, where the mingw-w64
# cross compiler is installed, they are cross-built as part of this build into the
# Windows build beside it (build/windows beside build/release): the folder sfxpack looks
# in from a build tree and scripts/test-windows.sh builds, so the stubs are built once.
# Installing without them fails, naming the way out: a package never ships without them.
set(SFX_WINDOWS_STUB_DIR "" CACHE PATH "Folder of built Windows stubs to install beside the Linux ones")
include(${PROJECT_SOURCE_DIR}/cmake/cross_stubs.cmake)
sfx_sibling_build_dir(windows default_windows_build)
set(SFX_WINDOWS_BUILD_DIR ${default_windows_build} CACHE PATH
    "Where the Windows stubs are cross-built when SFX_WINDOWS_STUB_DIR is not given")

set(windows_stub_dir ${SFX_WINDOWS_STUB_DIR})
if(NOT windows_stub_dir)
  find_program(SFX_MINGW_CXX i686-w64-mingw32-g++)
  if(SFX_MINGW_CXX)
    sfx_cross_build_stubs(windows_stubs ${SFX_WINDOWS_BUILD_DIR} mingw-i686.cmake)
    set(windows_stub_dir ${SFX_WINDOWS_BUILD_DIR}/bin)
  else()
    message(WARNING "i686-w64-mingw32-g++ not found and SFX_WINDOWS_STUB_DIR not given: this "
                    "build has no Windows stubs, so installing and packaging it will fail "
                    "(scripts/install-deps.sh installs the cross compiler)")
  endif()
endif()

# Where the tests read the Windows stubs' resources (empty: this build has none).
set_property(GLOBAL PROPERTY SFX_WINDOWS_STUBS "${windows_stub_dir}")

set(windows_stubs cabsfx-crypt.exe zipsfx-crypt.exe zipsfx.exe)
if(windows_stub_dir)
  install(CODE "
    foreach(stub ${windows_stubs})
      if(NOT EXISTS \"${windows_stub_dir}/\${stub}\")
        message(FATAL_ERROR \"the Windows stub ${windows_stub_dir}/\${stub} is missing: build it \"
                            \"first (cmake --build ${CMAKE_BINARY_DIR}), or name a folder of built \"
                            \"Windows stubs with -DSFX_WINDOWS_STUB_DIR\")
      endif()
    endforeach()")
  list(TRANSFORM windows_stubs PREPEND ${windows_stub_dir}/)
  install(FILES ${windows_stubs} DESTINATION lib/cryptsfx/windows)
else()
  install(CODE "message(FATAL_ERROR \"no Windows stubs to install: install the mingw-w64 cross \"
                                    \"compiler (scripts/install-deps.sh) and configure again, or \"
                                    \"name a folder of built Windows stubs with -DSFX_WINDOWS_STUB_DIR\")")
endif()
