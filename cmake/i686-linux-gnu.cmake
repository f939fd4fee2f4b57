# 32-bit x86 Linux.  Its programs run on this machine's own kernel, with the
# i386 architecture's runtime libraries (libc6:i386, libstdc++6:i386).
set(triplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
