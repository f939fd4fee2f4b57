# Installs into a scratch DESTDIR, checks that every file is there and runs
# the installed program on "2 3".  FILES lists the files, the program first,
# relative to the prefix.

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

foreach(file ${FILES})
  if(NOT EXISTS "${DESTDIR}/usr/local/${file}")
    fail("not installed: ${file}")
  endif()
endforeach()

list(GET FILES 0 program)
file(WRITE "${DESTDIR}/input" "2 3\n")
execute_process(COMMAND ${EMULATOR} "${DESTDIR}/usr/local/${program}"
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
