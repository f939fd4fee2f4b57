# Little-endian 64-bit POWER Linux, whose programs run under qemu-user.
set(triplet powerpc64le-linux-gnu)
set(qemu qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
