# cmake -DIN=<linked> -DOUT=<stub> -DSIZE=<offset> -DNAME=<stub name> -P pad_stub.cmake
# Copies the linked stub, pads it with zeros and ends it with its marker, exactly SIZE
# bytes in all: "[cryptsfx stub NAME]" in the stub's last bytes is how sfxpack knows
# its own stubs (builder/stubs.cpp reads the same text).
set(marker "[cryptsfx stub ${NAME}]")
string(LENGTH "${marker}" marker_length)
math(EXPR room "${SIZE} - ${marker_length}")
file(SIZE "${IN}" linked)
if(linked GREATER room)
  math(EXPR over "${linked} - ${room}")
  message(FATAL_ERROR "stub ${IN} is ${linked} bytes: ${over} bytes over its payload offset ${SIZE} "
                      "less its ${marker_length}-byte marker")
endif()
math(EXPR pad "${room} - ${linked}")
message(STATUS "stub ${OUT}: ${linked} bytes linked, ${pad} bytes of padding, its marker")
get_filename_component(dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(COPY_FILE "${IN}" "${OUT}.tmp")
execute_process(COMMAND truncate -s ${room} "${OUT}.tmp" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "could not pad ${OUT}")
endif()
file(APPEND "${OUT}.tmp" "${marker}")
file(RENAME "${OUT}.tmp" "${OUT}")
