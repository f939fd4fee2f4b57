# The files of each kind of archive, listed once for its install rules, its
# packers and its checks.  Each entry is NAME=SOURCE: NAME is the file's path
# in the archive, below the install prefix; SOURCE is a file of the tree,
# build/FILE for one that the build writes, "program" for matice itself,
# "module" for matice as a file that no one runs directly, or a file of the
# tree after a "+" that is installed executable.
#
# The notices name what a program holds of others and who publishes it, which
# only tools/dist knows: it writes them into the build before it stages one.
# The page is no CMake build: web/build writes its build/ files.
#
# cmake -DKIND=static -P cmake/files.cmake prints the entries of a kind, one
# a line, for the tools.
set(MATICE_FILES_static
  matice=program README.md=README.md LICENSE=LICENSE matice.1=man/matice.1
  matice.cs.1=man/cs/matice.1 THIRD-PARTY-NOTICES=build/THIRD-PARTY-NOTICES)
set(MATICE_FILES_windows
  matice.exe=program README.md=README.md LICENSE=LICENSE
  THIRD-PARTY-NOTICES.txt=build/THIRD-PARTY-NOTICES.txt
  matice.txt=build/matice.txt matice.cs.txt=build/matice.cs.txt)
set(MATICE_FILES_npm
  matice.wasm=module matice.js=+npm/matice.js package.json=build/package.json
  README.md=README.md LICENSE=LICENSE matice.1=man/matice.1
  matice.cs.1=man/cs/matice.1 THIRD-PARTY-NOTICES=build/THIRD-PARTY-NOTICES)
set(MATICE_FILES_deb
  bin/matice=program
  share/man/man1/matice.1.gz=build/man/matice.1.gz
  share/man/cs/man1/matice.1.gz=build/man/cs/matice.1.gz
  share/doc/matice/copyright=build/copyright
  share/doc/matice/changelog.gz=build/changelog.gz)
set(MATICE_FILES_web
  index.html=web/index.html matice.js=build/matice.js matice.css=build/matice.css
  LICENSE.txt=LICENSE THIRD-PARTY-NOTICES.txt=build/THIRD-PARTY-NOTICES.txt
  manifest.webmanifest=build/manifest.webmanifest sw.js=build/sw.js)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED MATICE_FILES_${KIND})
    message(FATAL_ERROR "no kind of archive is called '${KIND}'")
  endif()
  foreach(entry ${MATICE_FILES_${KIND}})
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${entry}")
  endforeach()
  return()
endif()

# The install rules of the kind: each file where its entry puts it, the
# notices only where tools/dist has written them.
function(matice_install kind)
  foreach(entry ${MATICE_FILES_${kind}})
    string(REGEX REPLACE "=.*" "" path "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" source "${entry}")
    get_filename_component(dir "${path}" DIRECTORY)
    get_filename_component(name "${path}" NAME)
    if(dir STREQUAL "")
      set(dir .)
    endif()
    set(how FILES)
    set(optional)
    if(source STREQUAL "program")
      install(TARGETS matice RUNTIME DESTINATION ${dir})
      continue()
    elseif(source STREQUAL "module")
      install(TARGETS matice RUNTIME DESTINATION ${dir}
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      continue()
    elseif(source MATCHES "^\\+")
      string(SUBSTRING "${source}" 1 -1 source)
      set(how PROGRAMS)
    endif()
    if(source MATCHES "^build/")
      string(REGEX REPLACE "^build/" "${PROJECT_BINARY_DIR}/" source "${source}")
      if(name MATCHES "^THIRD-PARTY-NOTICES")
        set(optional OPTIONAL)
      endif()
    else()
      set(source ${PROJECT_SOURCE_DIR}/${source})
    endif()
    install(${how} ${source} DESTINATION ${dir} RENAME ${name} ${optional})
  endforeach()
endfunction()
