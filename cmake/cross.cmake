# Debian's cross compilers, <triplet>-gcc and <triplet>-g++, which keep the
# target's headers and libraries in /usr/<triplet>.  The file of each target
# sets the triplet and, where its programs run under qemu-user, the
# emulator's name, then includes this one.
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR ${triplet})
if(triplet MATCHES "-mingw32$")
  set(CMAKE_SYSTEM_NAME Windows)
  # The posix thread model, because GoogleTest needs std::mutex; a static
  # link, because the program should need no DLL but the system's.
  set(variant -posix)
  set(CMAKE_RC_COMPILER ${triplet}-windres)
  set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
else()
  set(CMAKE_SYSTEM_NAME Linux)
endif()
set(CMAKE_C_COMPILER ${triplet}-gcc${variant})
set(CMAKE_CXX_COMPILER ${triplet}-g++${variant})

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(qemu)
  # The target's loader and libraries come from the prefix.  Without the
  # library path, the loader would look in /lib/<triplet> first, where
  # Debian's multiarch puts another build of the C library, and a loader
  # from one build with a libc from another can hang at fork.
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${qemu} -L /usr/${triplet} -E LD_LIBRARY_PATH=/lib)
endif()
