# add_stub(<name> OFFSET <bytes> SOURCES ... LIBS ...)
# Links <name>-unpadded and writes bin/<name>[.exe], padded with zeros to exactly OFFSET
# bytes so a payload appended to it starts there. Fails the build if the linked
# program does not fit.
function(add_stub name)
  cmake_parse_arguments(S "" "OFFSET" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}-unpadded ${S_SOURCES})
  target_link_libraries(${name}-unpadded PRIVATE ${S_LIBS})
  target_compile_options(${name}-unpadded PRIVATE ${SFX_LEAN_FLAGS})
  if(NOT SFX_SANITIZE)
    target_link_options(${name}-unpadded PRIVATE -s -Wl,--gc-sections)
  endif()
  set(out ${CMAKE_BINARY_DIR}/bin/${name}${CMAKE_EXECUTABLE_SUFFIX})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=$<TARGET_FILE:${name}-unpadded> -DOUT=${out}
            -DSIZE=${S_OFFSET} -P ${PROJECT_SOURCE_DIR}/cmake/pad_stub.cmake
    DEPENDS ${name}-unpadded ${PROJECT_SOURCE_DIR}/cmake/pad_stub.cmake
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${out})
endfunction()
