# cmake -DIN=<program> -DREADELF=<readelf> -DFLOOR=<version> -P check_glibc_floor.cmake
# Fails, naming each import and its version, if the Linux program needs glibc newer than
# FLOOR: a system with an older glibc would refuse to start it (platform/linux/glibc_floor.h).
cmake_minimum_required(VERSION 3.25)
foreach(var IN ITEMS IN READELF FLOOR)
  if(NOT ${var})
    message(FATAL_ERROR "check_glibc_floor.cmake needs -D${var}=")
  endif()
endforeach()

function(read_elf option out)
  execute_process(COMMAND ${READELF} --wide ${option} ${IN} OUTPUT_VARIABLE text
                  ERROR_VARIABLE errors RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${READELF} ${option} ${IN} failed: ${errors}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A glibc version name is too new if it is past FLOOR or not a release number at all
# (GLIBC_PRIVATE, GLIBC_ABI_DT_RELR: no older glibc has those either).
function(too_new name out)
  string(REGEX REPLACE "^GLIBC_" "" number "${name}")
  if(NOT number MATCHES "^[0-9]+(\\.[0-9]+)*$" OR number VERSION_GREATER FLOOR)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(offending "")
set(named_versions "")
# Each import, as "name@GLIBC_x.y (index)" in the dynamic symbol table.
read_elf(--dyn-syms symbols)
string(REGEX MATCHALL "[^ \n]+@GLIBC_[^ \n]+" imports "${symbols}")
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^.*@" "" version "${import}")
  too_new(${version} bad)
  if(bad)
    list(APPEND offending "${import}")
    list(APPEND named_versions ${version})
  endif()
endforeach()
# Versions required without a symbol of their own still stop an older dynamic linker.
read_elf(--version-info needs)
string(REGEX MATCHALL "Name: GLIBC_[^ \n]+" versions "${needs}")
foreach(entry IN LISTS versions)
  string(REGEX REPLACE "^Name: " "" version "${entry}")
  too_new(${version} bad)
  if(bad AND NOT version IN_LIST named_versions)
    list(APPEND offending "(version ${version} required)")
  endif()
endforeach()

if(offending)
  list(JOIN offending "\n  " lines)
  message(FATAL_ERROR "${IN} imports from glibc newer than ${FLOOR}, so older systems would "
                      "refuse to start it:\n  ${lines}\n")
endif()
message(STATUS "${IN}: no import from glibc newer than ${FLOOR}")
