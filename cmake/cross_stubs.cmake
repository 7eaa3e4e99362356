# What the cross-built stubs (Windows, aarch64) share: their build folder beside this one
# (build/windows, build/aarch64 beside build/release; never a folder in the sources),
# and the external project that builds the stubs there with the toolchain file, as the
# test scripts configure it, so either may build first.

# Sets out_var to the default build folder called name beside this build.
function(sfx_sibling_build_dir name out_var)
  get_filename_component(build_parent ${CMAKE_BINARY_DIR} DIRECTORY)
  if(build_parent STREQUAL PROJECT_SOURCE_DIR)
    set(${out_var} ${CMAKE_BINARY_DIR}/${name} PARENT_SCOPE)
  else()
    set(${out_var} ${build_parent}/${name} PARENT_SCOPE)
  endif()
endfunction()

# Cross-builds the stubs into binary_dir with the toolchain file (in cmake/) as target.
function(sfx_cross_build_stubs target binary_dir toolchain)
  include(ExternalProject)
  ExternalProject_Add(${target}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/${toolchain}
               -DCMAKE_BUILD_TYPE=Release -DSFX_WERROR=${SFX_WERROR}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD OFF)
endfunction()
