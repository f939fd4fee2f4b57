# What the program installs, and its packages: a .deb and an RPM where it is
# built for Linux, a zip where it is built for Windows; the static build for
# any Linux installs flat, for the tarball that tools/dist makes of it.

include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/files.cmake)

if(WIN32)
  # For a zip to unpack anywhere and an installer, which tools/dist packs:
  # the program, with what there is to read beside it, the manual pages
  # rendered as plain text.
  find_program(GROFF groff REQUIRED)
  function(as_text page text)
    add_custom_command(OUTPUT ${text}
      COMMAND ${GROFF} -man -K utf8 -Tutf8 -P-cbou
        ${PROJECT_SOURCE_DIR}/${page} > ${text}
      DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
  endfunction()
  as_text(man/matice.1 matice.txt)
  as_text(man/cs/matice.1 matice.cs.txt)
  add_custom_target(manual ALL DEPENDS matice.txt matice.cs.txt)

  matice_install(windows)
elseif(MATICE_STATIC)
  # For a tarball to unpack anywhere, which tools/dist packs: the program,
  # with what there is to read beside it, the manual pages as roff for
  # man ./matice.1.
  matice_install(static)
elseif(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  # For the npm package, which tools/dist packs: the module and its
  # launcher side by side, the package's description, and what there is to
  # read, the manual pages as roff, which npm puts where man finds them.
  matice_install(npm)
else()
  # Compressed as Debian wants them, without a time stamp, so that two builds
  # give the same files.
  function(compressed file)
    get_filename_component(dir ${file} DIRECTORY)
    add_custom_command(OUTPUT ${file}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/${dir}
      COMMAND gzip -9n < ${PROJECT_SOURCE_DIR}/${file} > ${file}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/${file} VERBATIM)
  endfunction()
  compressed(man/matice.1)
  compressed(man/cs/matice.1)
  compressed(changelog)
  add_custom_target(compressed ALL
    DEPENDS man/matice.1.gz man/cs/matice.1.gz changelog.gz)

  # Debian's machine-readable form of the licence.
  file(STRINGS LICENSE notice LIMIT_COUNT 1)
  string(REGEX REPLACE "^Copyright \\(c\\) " "" holder "${notice}")
  file(READ LICENSE licence)
  string(REGEX REPLACE "^[^\n]*\n\n" "" licence "${licence}")
  string(REGEX REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REGEX REPLACE "\n$" "" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  file(WRITE ${PROJECT_BINARY_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: matice

Files: *
Copyright: ${holder}
License: ISC
 ${licence}
")

  matice_install(deb)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

set(MATICE_MAINTAINER "the matice authors <matice@example.org>" CACHE STRING
  "Maintainer of the packages, as Name <address>")

set(MATICE_HOMEPAGE "https://example.org/matice" CACHE STRING
  "Home page of the program, named in the packages")

set(CPACK_PACKAGE_NAME matice)
set(CPACK_PACKAGE_HOMEPAGE_URL "${MATICE_HOMEPAGE}")
# The RPM's vendor is the maintainer, by name, as the installers' publisher.
string(REGEX REPLACE " <.*" "" vendor "${MATICE_MAINTAINER}")
set(CPACK_PACKAGE_VENDOR "${vendor}")
set(CPACK_PACKAGE_CONTACT "${MATICE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "prints a matrix of pseudo-random decimal digits")
set(CPACK_PACKAGE_DESCRIPTION "\
matice asks for the order of a matrix, reads its row and column counts
from standard input, and prints a matrix of that size filled with
pseudo-random digits 0 to 9: one row per line, each element right-aligned
in three characters. The generator is seeded with the calendar time.
Input that does not supply two integers, a size outside int, and a matrix
too large for memory are refused with a message.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

# npm's version, by the release's one rule, which refuses a version that
# some format cannot order.
if(CMAKE_SYSTEM_NAME STREQUAL "WASI")
  find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} -P
      ${PROJECT_SOURCE_DIR}/tools/release/version.py npm ${PROJECT_VERSION}
    OUTPUT_VARIABLE MATICE_SEMVER ERROR_VARIABLE why RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${why}")
  endif()
  configure_file(npm/package.json.in package.json @ONLY)
endif()
set(CPACK_STRIP_FILES ON)

# The architecture of the target, which a cross build does not share with
# the machine that builds it.  Debian's own map from the compiler's GNU type
# tells it: CMake gives both 32-bit ARM ABIs, armhf and armel, one processor.
find_program(DPKG_ARCHITECTURE dpkg-architecture)
if(NOT WIN32 AND DPKG_ARCHITECTURE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE gnu_type OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${gnu_type} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MATICE_MAINTAINER}")

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE ISC)
# Fedora starts a summary with a capital, Debian its synopsis without one.
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
string(TOUPPER "${first}" first)
set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The filesystem package owns these.
set(mandir ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR})
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  ${mandir} ${mandir}/man1 ${mandir}/cs ${mandir}/cs/man1)
# The same files as the .deb, without links by build ID; the build's time and
# host are those of SOURCE_DATE_EPOCH, so that two builds agree.
set(CPACK_RPM_SPEC_MORE_DEFINE "\
%define packager ${MATICE_MAINTAINER}
%define _build_id_links none
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1")

include(CPack)
