# The Linux stubs for 64-bit ARM that `cmake --install` and `cpack` ship in
# lib/cryptsfx/linux-aarch64. Where Debian's g++-aarch64-linux-gnu and
# libmspack-dev:arm64 are installed, they are cross-built as part of this build into
# the aarch64 build beside it (build/aarch64 beside build/release): the folder sfxpack
# --arch aarch64 looks in from a build tree, and the one scripts/test-aarch64.sh tests.
# A stub that does not fit its payload offset there is left out (SFX_STUBS_LEFT_OUT in
# cmake/aarch64-linux.cmake); without the cross compiler none are built or shipped.
include(${PROJECT_SOURCE_DIR}/cmake/cross_stubs.cmake)
sfx_sibling_build_dir(aarch64 default_aarch64_build)
set(SFX_AARCH64_BUILD_DIR ${default_aarch64_build} CACHE PATH
    "Where the Linux stubs for aarch64 are cross-built")

find_program(SFX_AARCH64_CXX aarch64-linux-gnu-g++)
find_file(SFX_AARCH64_MSPACK libmspack.a PATHS /usr/lib/aarch64-linux-gnu NO_DEFAULT_PATH)
if(SFX_AARCH64_CXX AND SFX_AARCH64_MSPACK)
  sfx_cross_build_stubs(aarch64_stubs ${SFX_AARCH64_BUILD_DIR} aarch64-linux.cmake)
  # Whichever of the three fit there.
  include(${PROJECT_SOURCE_DIR}/cmake/aarch64_left_out.cmake)
  set(aarch64_stubs cabsfx-crypt zipsfx-crypt zipsfx)
  list(REMOVE_ITEM aarch64_stubs ${SFX_AARCH64_LEFT_OUT})
  list(TRANSFORM aarch64_stubs PREPEND ${SFX_AARCH64_BUILD_DIR}/bin/)
  install(PROGRAMS ${aarch64_stubs} DESTINATION lib/cryptsfx/linux-aarch64)
  # Where the tests find them (empty: this build has none).
  set_property(GLOBAL PROPERTY SFX_AARCH64_STUBS "${aarch64_stubs}")
else()
  message(STATUS "aarch64-linux-gnu-g++ or libmspack-dev:arm64 not installed: no Linux stubs "
                 "for aarch64 in this build (scripts/install-deps.sh installs both)")
endif()
