# Installs into a scratch DESTDIR, runs the installed program on "2 3" and
# checks the manual page that came with it.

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

set(program "${DESTDIR}/usr/local/bin/${PROGRAM}")
set(page "${DESTDIR}/usr/local/share/man/man1/matice.1")

file(WRITE "${DESTDIR}/input" "2 3\n")
execute_process(COMMAND ${EMULATOR} "${program}" INPUT_FILE "${DESTDIR}/input"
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

if(NOT EXISTS "${page}")
  fail("no manual page at ${page}")
endif()
if(GROFF)
  execute_process(COMMAND "${GROFF}" -man -ww -z "${page}"
    ERROR_VARIABLE warnings RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    fail("groff -man -ww -z: ${status} ${warnings}")
  endif()
endif()
