# Stubs must be exactly their payload offset long, which instrumented code can never be.
# So in a sanitizer build every library the stubs link gets a plain twin, <lib>_stub,
# and the stubs are built from the twins; tests, fuzzers and benchmarks keep the
# instrumented libraries.

# Drops the sanitizer flags that the directory gave target.
function(sfx_strip_sanitizers target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize|^-fno-omit-frame-pointer$")
      set_property(TARGET ${target} PROPERTY ${property} "${options}")
    endif()
  endforeach()
endfunction()

# The library a stub links for lib: its plain twin in a sanitizer build.
function(sfx_stub_library lib out)
  if(TARGET ${lib}_stub)
    set(${out} ${lib}_stub PARENT_SCOPE)
  else()
    set(${out} ${lib} PARENT_SCOPE)
  endif()
endfunction()

# A stub whose room is the least (the Linux cabinet stub, with libmspack in it; the
# Windows encrypted zip stub) is built size first: every library it links has a twin,
# <lib>_small, optimised for size throughout, the hot paths included, and built with
# SFX_SIZE_FIRST, which leaves out the second forms of code that has two for speed. The
# twins are always plain.
set(SFX_SIZE_FIRST_TWINS ON)

# The library a size-first stub links for lib.
function(sfx_small_library lib out)
  if(TARGET ${lib}_small)
    set(${out} ${lib}_small PARENT_SCOPE)
  else()
    sfx_stub_library(${lib} twin)
    set(${out} ${twin} PARENT_SCOPE)
  endif()
endfunction()

if(NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld SFX_HAVE_LLD)
endif()

# sfx_library(<name> [SMALL] SOURCES ... [LIBS ...] [INCLUDES ...])
# A static library of stub code, built lean, with its plain twin where needed. SMALL
# optimises it for size: for code off the hot paths, where the stubs' fixed sizes are
# worth more than speed.
function(sfx_library name)
  cmake_parse_arguments(L "SMALL" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set(variants ${name})
  if(SFX_SANITIZE OR SFX_TSAN)
    list(APPEND variants ${name}_stub)
  endif()
  if(SFX_SIZE_FIRST_TWINS)
    list(APPEND variants ${name}_small)
  endif()
  foreach(variant ${variants})
    add_library(${variant} STATIC ${L_SOURCES})
    target_include_directories(${variant} PUBLIC ${PROJECT_SOURCE_DIR} ${L_INCLUDES})
    target_compile_options(${variant} PRIVATE ${SFX_LEAN_FLAGS})
    if(L_SMALL OR variant STREQUAL ${name}_small)
      target_compile_options(${variant} PRIVATE -Os)
    endif()
    if(variant STREQUAL ${name}_small)
      target_compile_definitions(${variant} PRIVATE SFX_SIZE_FIRST)
    endif()
    foreach(lib ${L_LIBS})
      if(variant STREQUAL name)
        target_link_libraries(${variant} PUBLIC ${lib})
      elseif(variant STREQUAL ${name}_small)
        sfx_small_library(${lib} twin)
        target_link_libraries(${variant} PUBLIC ${twin})
      else()
        sfx_stub_library(${lib} twin)
        target_link_libraries(${variant} PUBLIC ${twin})
      endif()
    endforeach()
  endforeach()
  if(SFX_SANITIZE OR SFX_TSAN)
    sfx_strip_sanitizers(${name}_stub)
  endif()
  if(SFX_SIZE_FIRST_TWINS)
    sfx_strip_sanitizers(${name}_small)
  endif()
endfunction()

# A Windows stub's resources, its manifest and version, compiled by windres into an
# object for the link (platform/windows/stub.rc.in says what they hold). Sets out to it.
function(sfx_stub_resources name description out)
  if(NOT CMAKE_RC_COMPILER)
    message(FATAL_ERROR "the Windows stubs need windres (${SFX_MINGW_PREFIX}-windres, which Debian installs with the mingw-w64 cross compiler)")
  endif()
  set(SFX_RC_NAME ${name})
  set(SFX_RC_DESCRIPTION ${description})
  set(SFX_RC_MANIFEST ${PROJECT_SOURCE_DIR}/platform/windows/stub.manifest)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/platform/windows/stub.rc.in ${rc} @ONLY)
  set(object ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc.o)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} -O coff -i ${rc} -o ${object}
    DEPENDS ${rc} ${SFX_RC_MANIFEST}
    VERBATIM)
  set(${out} ${object} PARENT_SCOPE)
endfunction()

# add_stub(<name> OFFSET <bytes> [SIZE_FIRST] DESCRIPTION <text> SOURCES ... LIBS ...)
# Links <name>-unpadded and writes bin/<name>[.exe], padded with zeros and ended with
# its marker to exactly OFFSET bytes, so a payload appended to it starts there. Fails
# the build if the linked program and the marker do not fit. On Windows, DESCRIPTION is
# the FileDescription of its version resource.
# A stub named in SFX_STUBS_LEFT_OUT (set by a toolchain file, for a processor where it
# does not fit) is built only when asked for by name.
function(add_stub name)
  cmake_parse_arguments(S "SIZE_FIRST" "OFFSET;DESCRIPTION" "SOURCES;LIBS" ${ARGN})
  if(name IN_LIST SFX_STUBS_LEFT_OUT)
    set(in_all "")
    set(exclude EXCLUDE_FROM_ALL)
  else()
    set(in_all ALL)
    set(exclude "")
  endif()
  if(WIN32)
    sfx_stub_resources(${name} "${S_DESCRIPTION}" resources)
    list(APPEND S_SOURCES ${resources})
  endif()
  add_executable(${name}-unpadded ${exclude} ${S_SOURCES})
  foreach(lib ${S_LIBS})
    if(S_SIZE_FIRST)
      sfx_small_library(${lib} twin)
    else()
      sfx_stub_library(${lib} twin)
    endif()
    target_link_libraries(${name}-unpadded PRIVATE ${twin})
  endforeach()
  target_compile_options(${name}-unpadded PRIVATE ${SFX_LEAN_FLAGS})
  sfx_strip_sanitizers(${name}-unpadded)
  target_link_options(${name}-unpadded PRIVATE -s -Wl,--gc-sections)
  # ELF: lld lays the segments out back to back in the file. GNU ld pads the file so
  # that the read-only-after-relocation part ends on a page, which makes a stub grow by
  # 4 KB steps: a few bytes more code could cost a page. lld ends that part on a page in
  # memory only. No separate code pages (their padding is another 4 KB): constants get
  # a segment of their own, not executable, save the one page where they meet the code.
  # -z now binds every import at start, so the import table is read-only too (full
  # RELRO), for 16 bytes.
  if(WIN32)
    target_link_options(${name}-unpadded PRIVATE
                        -Wl,-T,${PROJECT_SOURCE_DIR}/cmake/pe_unwind_tables.ld)
    set_property(TARGET ${name}-unpadded APPEND PROPERTY LINK_DEPENDS
                 ${PROJECT_SOURCE_DIR}/cmake/pe_unwind_tables.ld)
  else()
    if(NOT SFX_HAVE_LLD)
      message(FATAL_ERROR "the Linux stubs are linked with lld (Debian: lld)")
    endif()
    # No build ID note either: nothing looks a stub up by it.
    target_link_options(${name}-unpadded PRIVATE -fuse-ld=lld -Wl,-z,noseparate-code -Wl,-z,now
                        -Wl,--build-id=none)
  endif()
  # On Linux (x86-64, aarch64), a stub must not need a glibc newer than 2.17
  # (platform/CMakeLists.txt).
  set(floor_check "")
  if(TARGET sfx_glibc_floor)
    target_link_libraries(${name}-unpadded PRIVATE sfx_glibc_floor)
    set(floor_check COMMAND ${CMAKE_COMMAND} -DIN=$<TARGET_FILE:${name}-unpadded>
        -DREADELF=${CMAKE_READELF} -DFLOOR=${SFX_GLIBC_FLOOR}
        -P ${PROJECT_SOURCE_DIR}/cmake/check_glibc_floor.cmake)
  endif()
  set(out ${CMAKE_BINARY_DIR}/bin/${name}${CMAKE_EXECUTABLE_SUFFIX})
  add_custom_command(
    OUTPUT ${out}
    ${floor_check}
    COMMAND ${CMAKE_COMMAND} -DIN=$<TARGET_FILE:${name}-unpadded> -DOUT=${out}
            -DSIZE=${S_OFFSET} -DNAME=${name} -P ${PROJECT_SOURCE_DIR}/cmake/pad_stub.cmake
    DEPENDS ${name}-unpadded ${PROJECT_SOURCE_DIR}/cmake/pad_stub.cmake
            ${PROJECT_SOURCE_DIR}/cmake/check_glibc_floor.cmake
    VERBATIM)
  add_custom_target(${name} ${in_all} DEPENDS ${out})
endfunction()
