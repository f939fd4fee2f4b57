# Both manual pages render without a warning, name the version of
# project(), and each lists exactly the messages the program can write.
# Without groff or man the rendering goes unchecked: under CI (CI=true, as
# CI services set it) that fails the test, and elsewhere the test ends as
# skipped, after every other check.

cmake_minimum_required(VERSION 3.16)

function(fail)
  message(FATAL_ERROR ${ARGN})
endfunction()

file(STRINGS "${SOURCE}/src/main.cpp" calls REGEX "chyba\\(\"[^\"]+\"\\)")
set(program "")
foreach(call ${calls})
  string(REGEX REPLACE ".*chyba\\(\"([^\"]+)\"\\).*" "matice: \\1" message
    "${call}")
  list(APPEND program "${message}")
endforeach()
list(SORT program)
list(REMOVE_DUPLICATES program)
if(program STREQUAL "")
  fail("found no messages in src/main.cpp")
endif()

foreach(page man/matice.1 man/cs/matice.1)
  file(STRINGS "${SOURCE}/${page}" title REGEX "^\\.TH ")
  if(NOT title MATCHES " \"matice ${VERSION}\" ")
    fail("${page} does not name matice ${VERSION}: ${title}")
  endif()
  file(STRINGS "${SOURCE}/${page}" lines REGEX "^\\.B \"matice: ")
  set(listed "")
  foreach(line ${lines})
    string(REGEX REPLACE "^\\.B \"(.*)\"$" "\\1" message "${line}")
    list(APPEND listed "${message}")
  endforeach()
  list(SORT listed)
  if(NOT listed STREQUAL program)
    string(REPLACE ";" "\n  " shown "${listed}")
    string(REPLACE ";" "\n  " written "${program}")
    fail("${page} lists the messages\n  ${shown}\nand the program writes\n  ${written}")
  endif()

  if(GROFF)
    execute_process(COMMAND "${GROFF}" -man -ww -z -K utf8 "${SOURCE}/${page}"
      ERROR_VARIABLE warnings RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      fail("groff -man -ww -z -K utf8 ${page}: ${status} ${warnings}")
    endif()
  endif()
  if(MAN)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C.UTF-8
      "${MAN}" --warnings -l "${SOURCE}/${page}"
      OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
      fail("man --warnings -l ${page}: ${status} ${warnings}")
    endif()
  endif()
endforeach()

set(absent "")
foreach(tool GROFF MAN)
  if(NOT ${tool})
    string(TOLOWER ${tool} name)
    list(APPEND absent ${name})
  endif()
endforeach()
if(absent)
  string(REPLACE ";" " and " absent "${absent}")
  if("$ENV{CI}")
    fail("CI renders the manual pages, and could not find ${absent}")
  endif()
  message("manual: skipped, as ${absent} could not be found")
endif()
