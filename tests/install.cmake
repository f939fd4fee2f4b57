# Installs into a scratch DESTDIR, checks that it holds the files of the
# archive of its KIND and nothing else, and runs the installed program on
# "2 3": PROGRAM, or the kind's program.  The notices are tools/dist's to
# write, so a build has none.

function(fail)
  message(FATAL_ERROR ${ARGN})
endfunction()

file(REMOVE_RECURSE "${DESTDIR}")
set(ENV{DESTDIR} "${DESTDIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix /usr/local
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  fail("cmake --install failed: ${status}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/files.cmake)
set(expected)
foreach(entry ${MATICE_FILES_${KIND}})
  string(REGEX REPLACE "=.*" "" file "${entry}")
  if(NOT file MATCHES "THIRD-PARTY-NOTICES")
    list(APPEND expected "${file}")
  endif()
  if(entry MATCHES "=program$" AND NOT DEFINED PROGRAM)
    set(PROGRAM "${file}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${DESTDIR}/usr/local" "${DESTDIR}/usr/local/*")
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  fail("installed ${installed}, not ${expected}")
endif()

file(WRITE "${DESTDIR}/input" "2 3\n")
execute_process(COMMAND ${EMULATOR} "${DESTDIR}/usr/local/${PROGRAM}"
  INPUT_FILE "${DESTDIR}/input"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
  fail("installed matice exited with ${status}: ${err}")
endif()
if(NOT err STREQUAL "")
  fail("installed matice wrote to stderr: ${err}")
endif()
if(NOT out MATCHES "^Zadejte rad matice \\(m n\\):(  [0-9])(  [0-9])(  [0-9])\r?\n(  [0-9])(  [0-9])(  [0-9])\r?\n$")
  fail("installed matice printed: '${out}'")
endif()
